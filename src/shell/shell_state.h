// The one managed state the shell's threads share, and the settings reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/guarded.h"
#include "platform/app.h"
#include "platform/platform.h"

namespace velnor {

// The idle question awaiting the core's answer.
struct PendingIdleQuestion {
  uint64_t id = 0;
  std::promise<bool> reply;
};

// What the shell asks of the updates, which sit above it: the assembly fills
// these in. Unset, the shell runs without updates.
struct UpdateHooks {
  // Once the core is ready: the rounds of update checks begin.
  std::function<void(const App&)> start;
  // The core's answer to the idle question.
  std::function<void(const App&, const nlohmann::json& message)> idle_reply;
  // A fatal core error: an update that may mend it is offered, or the error
  // is shown and the program quits.
  std::function<void(const App&, const std::string& text, std::string_view tried)> fatal_error;
};

struct Shell {
  UpdateHooks updates;  // set before the application is built
  Guarded<std::unique_ptr<PipeWriter>> core_input;
  Guarded<std::unique_ptr<ChildProcess>> core_process;
  Guarded<std::deque<std::string>> core_stderr_tail;
  Guarded<nlohmann::json> settings;  // null at start
  Guarded<std::string> core_log;
  Guarded<MenuItemHandle> meeting_item;
  Guarded<std::optional<PendingIdleQuestion>> idle_request;
  WakeSignal check_now;
  std::atomic<uint64_t> next_idle_id{0};
  GuardedLock stop_lock;
  std::atomic<bool> recording{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> quit_requested{false};
  std::atomic<bool> failing{false};      // a fatal error is being shown; the program ends with 1
  std::atomic<bool> tray_synced{false};  // sync_tray has run at least once
  std::atomic<bool> tray_sync_posted{false};  // a sync_tray waits on the main thread
};

inline constexpr size_t CORE_STDERR_LINES = 30;
inline constexpr size_t CORE_READ_BUFFER = 8192;
// No message comes near this; a longer line is skipped without being kept.
inline constexpr size_t CORE_LINE_LIMIT = 16 * 1024 * 1024;
// What is kept of one line of the core's standard error.
inline constexpr size_t CORE_STDERR_LINE_LIMIT = 64 * 1024;

Shell& shell_state(const App& app);

// The boolean setting `key`, or `fallback` when the settings hold none.
bool setting_flag(const App& app, const std::string& key, bool fallback);

}  // namespace velnor
