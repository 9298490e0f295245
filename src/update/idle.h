// The idle question to the core before an install, and the matching of the
// core's answers to it.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace velnor {

inline constexpr std::chrono::milliseconds IDLE_REPLY_TIMEOUT{10'000};

// Asks the core whether it is idle; true only when it answers true within
// `reply_timeout` of the question going out.
bool ask_core_idle(const App& app, std::chrono::milliseconds reply_timeout = IDLE_REPLY_TIMEOUT);

// The core message loop's `idle` branch: hands the answer to the pending
// question when the message's id is that question's; ignores it otherwise.
void accept_idle_reply(const App& app, const nlohmann::json& message);

}  // namespace velnor
