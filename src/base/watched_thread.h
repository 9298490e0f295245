// A thread whose handle can be asked whether the thread has ended.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "base/guarded.h"

namespace velnor {

class WatchedThread {
 public:
  WatchedThread() = default;  // no thread: counts as ended
  WatchedThread(WatchedThread&&) = default;
  WatchedThread& operator=(WatchedThread&& other) {
    release();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
    return *this;
  }
  ~WatchedThread() { release(); }

  // Throws std::system_error when the system refuses the thread. Whatever the
  // body throws ends the thread with one line on standard error.
  template <class Body>
  static WatchedThread start(Body body, const char* name = "watched") {
    WatchedThread t;
    t.ended_ = std::make_shared<std::atomic<bool>>(false);
    t.thread_ = std::thread([body = std::move(body), ended = t.ended_, name]() mutable {
      struct MarkEnded {
        std::atomic<bool>& flag;
        ~MarkEnded() { flag = true; }
      } mark{*ended};
      run_thread_body(name, [&] { body(); });
    });
    return t;
  }

  bool ended() const { return !ended_ || ended_->load(); }

  // Lets the thread run on to its own end without joining it.
  void release() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace velnor
