// The core link: one compact JSON object per line in each direction. Calls
// carry `call`, messages from the core carry `type`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/app.h"

namespace velnor {

// ---- calls to the core -------------------------------------------------------

inline nlohmann::json quit_call() {
  return {{"call", "quit"}};
}  // QuitCall
inline nlohmann::json toggle_meeting_call() {
  return {{"call", "toggle_meeting"}};
}  // ToggleMeetingCall

// One call as it goes on the wire: compact, keys in ascending byte order,
// control characters escaped, ended by a single "\n".
std::string core_line(const nlohmann::json& call);

// Writes one call to the core's standard input as a whole line, holding the
// input's lock throughout. Without a stored pipe, or when the write fails,
// the call is dropped without a trace.
void send_to_core(const App& app, const nlohmann::json& call);

// ---- messages from the core ---------------------------------------------------

// Members of the wrong JSON type read as their defaults.
bool bool_member(const nlohmann::json& message, const char* key);
std::string string_member(const nlohmann::json& message, const char* key);

struct ReadyMessage {
  std::optional<std::string> url;  // absent when `url` is no string
  std::string log;
  nlohmann::json settings;  // null when absent
  bool recording = false;
};

struct ErrorMessage {
  std::string message;
  bool in_use = false;  // `kind` is "in_use"
};

// Reads a `ready` message; its settings are moved out of `message`.
ReadyMessage read_ready(nlohmann::json& message);
ErrorMessage read_error(const nlohmann::json& message);

}  // namespace velnor
