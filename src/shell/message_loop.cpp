/*
 * Reads the core's standard output line by line on its own thread and dispatches each JSON message
 * by its type. A ready message opens the main window and then syncs the tray, applies autostart
 * and starts updates. A status message retitles the meeting item, a settings message replaces and
 * reapplies the settings, and an error message or the end of output ends the program with a
 * dialog. MessageLoopState carries what must last between lines, such as whether ready was seen
 * and which item text is already shown. When output ends before ready, the loop waits briefly for
 * the stderr thread so the dialog can show the core's last lines.
 */
#include "shell/message_loop.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/text.h"
#include "base/url.h"
#include "shell/autostart.h"
#include "shell/core_link.h"
#include "shell/line_reader.h"
#include "shell/main_window.h"
#include "shell/quit.h"
#include "shell/shell_state.h"
#include "shell/tray.h"

namespace velnor {
namespace {

using nlohmann::json;

// The line as one JSON value, or nothing when it is not one.
json parse_line(std::string_view bytes) {
  std::string lossy;
  std::string_view text = bytes;
  // Invalid UTF-8 is replaced before parsing, so the parser does not reject the line for it.
  if (!is_valid_utf8(bytes)) {
    lossy = utf8_lossy(bytes);
    text = lossy;
  }
  text = trim(text);
  // The parser would step over a leading byte order mark, and it stops at a
  // NUL byte as at the end of the text; on the link both are stray
  // characters, so the line is not JSON.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return json(json::value_t::discarded);
  // With exceptions off, a parse failure gives a discarded value, which is not an object, so
  // handle_core_line ignores it.
  return json::parse(text, nullptr, false);
}

void handle_ready(const App& app, MessageLoopState& state, json& message) {
  Shell& shell = shell_state(app);
  // Settings and log are stored, and ready_seen is set, before the URL is checked, so they stay
  // set even when this ready message is rejected.
  ReadyMessage ready = read_ready(message);
  *shell.settings.lock() = std::move(ready.settings);
  *shell.core_log.lock() = std::move(ready.log);
  state.ready_seen = true;

  // A missing or non-string url, or one that parse_absolute_url rejects, ends the program with a
  // dialog.
  const auto url = ready.url ? parse_absolute_url(*ready.url) : std::nullopt;
  if (!url) {
    show_error_and_quit(app, "Velnor's core gave no address for its window.");
    return;
  }
  shell.recording = ready.recording;

  const bool tray = setting_flag(app, "tray", true);
  // With the tray off the window is always shown. With the tray on, a hidden start hides it, and
  // otherwise it is shown unless start_hidden is set.
  const bool visible =
      state.hidden_start || !tray ? !tray : !setting_flag(app, "start_hidden", false);
  if (auto opened = open_main_window(app, *url, visible); !opened) {
    show_error_and_quit(app, "Velnor's window could not open: " + opened.error().text);
    return;
  }
  // Tray, autostart and the update start run only after the window opened; a failed open quits
  // before any of them.
  post_sync_tray(app);
  apply_autostart(app);
  if (const auto& start = shell.updates.start) start(app);
}

void handle_status(const App& app, MessageLoopState& state, const json& message) {
  Shell& shell = shell_state(app);
  const bool recording = bool_member(message, "recording");
  shell.recording = recording;
  MenuItemHandle item = *shell.meeting_item.lock();
  if (!item) return;
  // A text the item already shows costs no trip to the main thread. The tray
  // titles a new item itself, so a new item is always retitled once.
  std::string text = meeting_item_text(recording);
  // Example: two status messages that both say recording for the same item cost one main-thread
  // call, while a replaced item is retitled even when the text is unchanged.
  if (item == state.titled_item && text == state.titled_text) return;
  Platform& platform = app.platform();
  // The item and text are remembered only when post_and_wait succeeds; otherwise the next status
  // message tries again.
  if (platform.post_and_wait([&] { (void)platform.set_menu_item_text(item, text); })) {
    state.titled_item = std::move(item);
    state.titled_text = std::move(text);
  }
}

void handle_settings(const App& app, json& message) {
  *shell_state(app).settings.lock() = std::move(message);
  if (main_window(app))
    (void)app.platform().window_set_always_on_top(MAIN_WINDOW_LABEL,
                                                  setting_flag(app, "on_top", false));
  post_sync_tray(app);
  apply_autostart(app);
}

void handle_error(const App& app, const json& message) {
  const ErrorMessage error = read_error(message);
  const std::string text = "Velnor could not start: " + error.message;
  if (error.in_use)
    show_error_and_quit(app, text);
  else
    fail_with_core_error(app, text);
}

std::string joined_stderr_tail(Shell& shell) {
  auto tail = shell.core_stderr_tail.lock();
  std::string joined;
  for (const auto& line : *tail) {
    // Lines are joined with a newline between each pair and none after the last; the address
    // comparison singles out the first element.
    if (&line != &tail->front()) joined += '\n';
    joined += line;
  }
  return joined;
}

void end_of_output(const App& app, const MessageLoopState& state,
                   const WatchedThread& stderr_thread, std::chrono::milliseconds drain_timeout) {
  Shell& shell = shell_state(app);
  // A core that ends while the shell is quitting is no error.
  if (shell.quitting) return;
  if (state.ready_seen) {
    const std::string log = *shell.core_log.lock();
    show_error_and_quit(app, "Velnor stopped unexpectedly.\n\nDetails: " + log);
    return;
  }
  // The core died before it was ready: its last words on standard error may
  // still be on their way.
  const auto deadline = std::chrono::steady_clock::now() + drain_timeout;
  // Polls until the stderr thread ends or the deadline passes, so a stuck reader cannot hold back
  // the dialog.
  while (!stderr_thread.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(STDERR_DRAIN_POLL);
  fail_with_core_error(app, "Velnor's core did not start.\n\n" + joined_stderr_tail(shell));
}

}  // namespace

void handle_core_line(const App& app, MessageLoopState& state, std::string_view line) {
  json message = parse_line(line);
  // Anything but an object with a string type is dropped without notice, and unknown types are
  // ignored too.
  if (!message.is_object()) return;
  auto type_member = message.find("type");
  if (type_member == message.end() || !type_member->is_string()) return;
  const std::string type = type_member->get<std::string>();

  if (type == "idle") {
    // Hooks in shell.updates are optional; when one is unset, its message is dropped.
    if (const auto& accept = shell_state(app).updates.idle_reply) accept(app, message);
  } else if (type == "show") {
    show_main_window(app);
  } else if (type == "ready") {
    handle_ready(app, state, message);
  } else if (type == "error") {
    handle_error(app, message);
    // After an error message the loop stops reading and end_of_output is skipped, so only one
    // dialog follows.
    state.ended = true;
  } else if (type == "status") {
    handle_status(app, state, message);
  } else if (type == "settings") {
    handle_settings(app, message);
  } else if (type == "check_updates") {
    shell_state(app).check_now.notify_one();
  }
}

void read_core_messages(const App& app, std::unique_ptr<PipeReader> output,
                        WatchedThread stderr_thread, bool hidden_start,
                        std::chrono::milliseconds stderr_drain_timeout, size_t line_limit) {
  MessageLoopState state;
  state.hidden_start = hidden_start;
  {
    LineReader reader(*output, CORE_READ_BUFFER, line_limit);
    std::string line;
    while (!state.ended) {
      // A too_long line is skipped and reading goes on; end of stream or a failed read leaves the
      // loop.
      const auto status = reader.next(line);
      if (status == LineReader::Status::line) {
        handle_core_line(app, state, line);
      } else if (status == LineReader::Status::too_long) {
        std::fprintf(stderr, "core: skipped a line longer than %zu bytes\n", line_limit);
        std::string().swap(line);  // its memory goes back at once
      } else {
        break;
      }
    }
  }
  // Runs only when the stream ended without an error message.
  if (!state.ended) end_of_output(app, state, stderr_thread, stderr_drain_timeout);
  output.reset();
  // The stderr thread is let go only after end_of_output has had the chance to wait on it.
  stderr_thread.release();
}

}  // namespace velnor
