#include "shell/core_link.h"

#include <system_error>
#include <thread>

#include "shell/shell_state.h"

namespace velnor {

std::string core_line(const nlohmann::json& call) {
  // Texts that are not UTF-8 go out with U+FFFD rather than failing the call.
  std::string line = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  return line;
}

void send_to_core(const App& app, const nlohmann::json& call, std::chrono::milliseconds timeout) {
  const std::string line = core_line(call);
  auto input = shell_state(app).core_input.lock();
  if (!*input) return;
  // One write for the whole line keeps it in one piece even for a reader that
  // does not frame by lines; a failure is dropped, as the core has gone away
  // or stopped reading.
  (void)(*input)->write_all(line, timeout);
}

void send_to_core_in_background(const App& app, nlohmann::json call) {
  try {
    std::thread([app, call = std::move(call)] {
      run_thread_body("core-send", [&] { send_to_core(app, call); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the call is lost, as on a failed write.
  }
}

bool bool_member(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::string string_member(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

ReadyMessage read_ready(nlohmann::json& message) {
  ReadyMessage ready;
  if (auto it = message.find("settings"); it != message.end()) ready.settings = std::move(*it);
  ready.log = string_member(message, "log");
  if (auto it = message.find("url"); it != message.end() && it->is_string())
    ready.url = it->get<std::string>();
  if (auto it = message.find("status"); it != message.end() && it->is_object())
    ready.recording = bool_member(*it, "recording");
  return ready;
}

ErrorMessage read_error(const nlohmann::json& message) {
  auto kind = message.find("kind");
  return {string_member(message, "message"),
          kind != message.end() && kind->is_string() && *kind == "in_use"};
}

}  // namespace velnor
