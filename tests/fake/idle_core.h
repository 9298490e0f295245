// A stand-in core that reads the idle questions the shell writes to it and
// answers each through the core message loop's idle branch.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "update/idle.h"

namespace velnor::testing {

class IdleCore {
 public:
  // `answer(id)`: the reply's idle value, or none to stay silent. Given the
  // core's process record, the core ends when it reads the call `quit`.
  IdleCore(FakeApp& f, std::function<std::optional<bool>(uint64_t)> answer,
           std::shared_ptr<FakeChildProcess::Record> process = nullptr)
      : thread_([this, &f, answer = std::move(answer), process] {
          size_t seen = 0;
          while (!stop_) {
            std::string input = f.core_input();
            for (size_t end; (end = input.find('\n', seen)) != std::string::npos; seen = end + 1) {
              auto call = nlohmann::json::parse(input.substr(seen, end - seen));
              if (call["call"] == "quit" && process) {
                std::lock_guard lock(process->m);
                process->exited = true;
              }
              if (call["call"] != "idle") continue;
              uint64_t id = call["id"].get<uint64_t>();
              if (auto idle = answer(id))
                accept_idle_reply(f.app, {{"type", "idle"}, {"id", id}, {"idle", *idle}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~IdleCore() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The lines written to the core, each parsed.
inline std::vector<nlohmann::json> core_calls(const FakeApp& f) {
  std::vector<nlohmann::json> calls;
  std::string input = f.core_input();
  for (size_t start = 0, end; (end = input.find('\n', start)) != std::string::npos; start = end + 1)
    calls.push_back(nlohmann::json::parse(input.substr(start, end - start)));
  return calls;
}

// The state words of the update reports written to the core, in order.
inline std::vector<std::string> reported_states(const FakeApp& f) {
  std::vector<std::string> states;
  for (const auto& call : core_calls(f))
    if (call["call"] == "update") states.push_back(call["state"]["state"]);
  return states;
}

}  // namespace velnor::testing
