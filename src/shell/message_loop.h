// The core message loop: reads the core's standard output line by line and
// acts on each message until the output ends or the core reports an error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/watched_thread.h"
#include "platform/app.h"
#include "shell/shell_state.h"

namespace velnor {

// Longest wait for the standard-error thread after a core that ended before `ready`.
inline constexpr std::chrono::milliseconds STDERR_DRAIN_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds STDERR_DRAIN_POLL{50};

// The loop's own state between lines.
struct MessageLoopState {
  bool hidden_start = false;
  bool ready_seen = false;
  bool ended = false;  // an `error` message ended the loop
  // The meeting item this loop retitled last and the text it set. Once the
  // build that made an item is over, only this loop retitles it, so that text
  // is what the item shows.
  MenuItemHandle titled_item;
  std::string titled_text;
};

// Handles one line of the core's output (its bytes, line end included).
void handle_core_line(const App& app, MessageLoopState& state, std::string_view line);

// A line longer than `line_limit` bytes is skipped with one line on standard error.
void read_core_messages(const App& app, std::unique_ptr<PipeReader> output,
                        WatchedThread stderr_thread, bool hidden_start,
                        std::chrono::milliseconds stderr_drain_timeout = STDERR_DRAIN_TIMEOUT,
                        size_t line_limit = CORE_LINE_LIMIT);

}  // namespace velnor
