// Locks that stay failed once a thread failed while holding them, and the
// programming-error path that ends the thread which meets such a fault.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace velnor {

// Thrown for faults that no input can cause (a poisoned lock, missing managed
// state). Thread bodies catch it at their top, print it and end the thread.
class ProgrammingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void programming_error(const std::string& what) {
  throw ProgrammingError(what);
}

// Runs a thread body, turning anything it throws (a programming error or any
// other exception) into one line on standard error and the end of that thread
// only.
void run_thread_body(const char* name, const std::function<void()>& body);

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (g.poisoned_) programming_error("a lock was left behind by a thread that failed");
    }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// A mutex that guards no data but fails for good like the others.
using GuardedLock = Guarded<bool>;

}  // namespace velnor
