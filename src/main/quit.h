// Stopping the core, the user's quit, and the end after a fatal error.
#pragma once

#include <chrono>
#include <string>

#include "platform/app.h"

namespace velnor {

inline constexpr std::chrono::milliseconds CORE_STOP_TIMEOUT{120'000};
inline constexpr std::chrono::milliseconds CORE_STOP_POLL{100};

void stop_core(const App& app, std::chrono::milliseconds timeout = CORE_STOP_TIMEOUT);
void request_quit(const App& app);
void quit_after_failure(const App& app);
void show_error_and_quit(const App& app, const std::string& text);

}  // namespace velnor
