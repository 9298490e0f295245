// Whether the shell updates itself, and the loop of update rounds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/app.h"
#include "update/update_round.h"

namespace velnor {

inline constexpr std::chrono::milliseconds FIRST_CHECK_DELAY{20'000};
inline constexpr std::chrono::milliseconds CHECK_INTERVAL{3'600'000};

struct UpdateTimings {
  std::chrono::milliseconds first_check_delay = FIRST_CHECK_DELAY;
  std::chrono::milliseconds check_interval = CHECK_INTERVAL;
  RoundTimings round;
};

using RoundRunner = std::function<void(const App&, bool manual)>;

// Reports "off" under VELNOR_CORE, else "current" and starts the update task.
// The program passes no timings: the default ones are its durations.
void start_updates(const App& app, const UpdateTimings& timings = {});

// Starts the update task on a thread of its own: rounds after the first delay,
// then an interval after each round's end, or at once on `check_now`.
std::thread spawn_update_loop(const App& app, UpdateTimings timings, RoundRunner round);

// True when `check_now` ended the wait, false when the duration ran out.
bool wait_for_next_check(const App& app, std::chrono::milliseconds duration);

}  // namespace velnor
