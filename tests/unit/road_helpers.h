// Shared pieces of the core, window and quit tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "shell/message_loop.h"

namespace velnor::testing {

// An application as a development run has it: VELNOR_CORE set, so a `ready`
// message reports updates off and starts no update task.
struct DevApp : FakeApp {
  DevApp() { platform.env_values["VELNOR_CORE"] = {EnvValue::State::set, "dev-core"}; }
};

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `action` and waits until every thread it started has ended, that is
// until the process has no thread it did not have before; false after `limit`.
inline bool run_and_wait_for_its_threads(
    const std::function<void()>& action,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto threads = [] {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ids.insert(task.path().filename());
    return ids;
  };
  const auto before = threads();
  action();
  return eventually([&] { return std::ranges::includes(before, threads()); }, limit);
}

// Runs the message loop on this thread over the given output chunks.
inline void run_loop(FakeApp& f, std::vector<std::string> chunks, bool hidden_start = false,
                     WatchedThread stderr_thread = {},
                     std::chrono::milliseconds drain = std::chrono::milliseconds(0)) {
  read_core_messages(f.app, std::make_unique<FakePipeReader>(std::move(chunks)),
                     std::move(stderr_thread), hidden_start, drain);
}

// The texts of the dialogs shown so far.
inline std::vector<std::string> dialog_texts(const FakePlatform& p) {
  std::vector<std::string> texts;
  for (const auto& c : p.calls())
    if (c.rfind("dialog \"", 0) == 0) texts.push_back(c.substr(8, c.size() - 9));
  return texts;
}

inline std::vector<std::string> calls_starting(const FakePlatform& p, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : p.calls())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

}  // namespace velnor::testing

namespace velnor::testing {

// A pipe the test writes to while a thread reads it; the reader blocks until
// data or the end arrives, and tells when it has been closed.
class LivePipe {
 public:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::string data;
    bool ended = false;
    bool closed = false;
  };

  class Reader : public PipeReader {
   public:
    explicit Reader(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~Reader() override {
      std::lock_guard lock(s_->m);
      s_->closed = true;
    }
    Result<size_t> read(std::span<uint8_t> buf) override {
      std::unique_lock lock(s_->m);
      s_->cv.wait(lock, [&] { return !s_->data.empty() || s_->ended; });
      size_t n = std::min(buf.size(), s_->data.size());
      std::copy_n(s_->data.begin(), n, buf.begin());
      s_->data.erase(0, n);
      return n;
    }

   private:
    std::shared_ptr<State> s_;
  };

  std::unique_ptr<PipeReader> reader() { return std::make_unique<Reader>(state_); }
  void write(const std::string& bytes) {
    std::lock_guard lock(state_->m);
    state_->data += bytes;
    state_->cv.notify_all();
  }
  void end() {
    std::lock_guard lock(state_->m);
    state_->ended = true;
    state_->cv.notify_all();
  }
  bool closed() {
    std::lock_guard lock(state_->m);
    return state_->closed;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velnor::testing
