// The little async machinery the shell needs: a notify-one wake signal that
// keeps one pending wake, and one-shot channels (std::promise / std::future).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>

namespace velnor {

class WakeSignal {
 public:
  // Wakes the current waiter, or stores one wake for the next wait; further
  // notifications before that wait add nothing.
  void notify_one() {
    std::lock_guard lock(mutex_);
    stored_ = true;
    cv_.notify_one();
  }

  // True when a wake ended the wait (and was taken), false when the duration
  // ran out. When both are ready, a fair coin decides; a wake the wait does
  // not take stays stored for the next wait.
  bool wait_for(std::chrono::steady_clock::duration duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(mutex_);
    while (true) {
      const bool woken = stored_;
      const bool timed_out = std::chrono::steady_clock::now() >= deadline;
      if (woken && (!timed_out || coin())) {
        stored_ = false;
        return true;
      }
      if (timed_out) return false;
      cv_.wait_until(lock, deadline);
    }
  }

  bool has_stored_wake() {
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  static bool coin() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return (rng() & 1u) != 0;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stored_ = false;
};

}  // namespace velnor
