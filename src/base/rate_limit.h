// At most so many events in any span of time: how long the next one has to
// wait. For retries that must never run in a tight loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace velnor {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit(size_t count, Clock::duration period) : count_(count), period_(period) {}

  // Zero when an event may happen at `now`; else how long until one may.
  Clock::duration wait(Clock::time_point now) const;
  // An event happened at `at` (not before the last one recorded).
  void record(Clock::time_point at);

 private:
  size_t count_;
  Clock::duration period_;
  std::deque<Clock::time_point> recent_;  // at most count_, oldest first
};

}  // namespace velnor
