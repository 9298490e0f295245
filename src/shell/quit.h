// Stopping the core, the user's quit, and the end after a fatal error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "shell/core_link.h"

namespace velnor {

inline constexpr std::chrono::milliseconds CORE_STOP_TIMEOUT{120'000};
inline constexpr std::chrono::milliseconds CORE_STOP_POLL{100};

// Asks the core to quit, waits for it up to `timeout` after the call went out
// (or was given up after `write_timeout`), then kills it. Blocks: never on the
// main thread.
void stop_core(const App& app, std::chrono::milliseconds timeout = CORE_STOP_TIMEOUT,
               std::chrono::milliseconds poll = CORE_STOP_POLL,
               std::chrono::milliseconds write_timeout = CORE_WRITE_TIMEOUT);

// The user's quit, run once: hides the main window and stops the core on a
// thread of its own, then the program ends with exit code 0.
void request_quit(const App& app);
void quit_thread(App app);

// Kills the core at once and ends the program with exit code 1.
void quit_after_failure(const App& app);

// A blocking error dialog titled "Velnor", then quit_after_failure. The text
// goes to standard error first, with `tried` (the command that failed to
// start) after it.
void show_error_and_quit(const App& app, const std::string& text, std::string_view tried = {});

// A fatal core error: the updates' hook when they are hooked in (it may offer
// an update), else show_error_and_quit.
void fail_with_core_error(const App& app, const std::string& text, std::string_view tried = {});

}  // namespace velnor
