// The core link: one compact JSON object per line in each direction. Calls
// carry `call`, messages from the core carry `type`.
#pragma once

#include <chrono>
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

// Longest a write to the core may take: a core that has stopped reading its
// input loses the call instead of holding the writer.
inline constexpr std::chrono::milliseconds CORE_WRITE_TIMEOUT{5000};

// Writes one call to the core's standard input as a whole line, holding the
// input's lock throughout. Without a stored pipe, or when the write fails or
// takes longer than `timeout`, the call is dropped without a trace.
void send_to_core(const App& app, const nlohmann::json& call,
                  std::chrono::milliseconds timeout = CORE_WRITE_TIMEOUT);

// send_to_core for the main thread, which never waits on the core: the call is
// written on a thread of its own. Without a thread to spare it is dropped, as
// a failed write would be.
void send_to_core_in_background(const App& app, nlohmann::json call);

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
