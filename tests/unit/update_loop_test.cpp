/*
 * Tests the background update loop and its start: the first delay, the interval counted from each
 * round's end, and check-now wakes that start manual rounds at once, including wakes given before
 * the task starts and several wakes given during one round. It also tests rounds that throw, the
 * race in wait_for_next_check, the default timings, and start_updates. LoopRun spawns the loop
 * with a round that records a RoundSeen and ends the task through programming_error after `count`
 * rounds. Its finish joins the thread before the rounds are read.
 */
#include "update/update_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ios>
#include <mutex>

#include "fake/fake_platform.h"
#include "fake/fake_updater.h"
#include "fake/idle_core.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One record per round: whether it was manual, whether a wake was still stored when it began, and
// when it started and ended.
struct RoundSeen {
  bool manual;
  bool wake_stored_at_start;
  Clock::time_point start, end;
};

// Runs the update loop with a recording round; the loop ends after `count`
// rounds (a programming error ends the task, as it would in the program).
class LoopRun {
 public:
  // started_ is taken before the loop is spawned, so the first delay is measured from a point no
  // later than the loop's own start; `f` is captured by reference, so the FakeApp must outlive the
  // thread, which finish joins.
  LoopRun(testing::FakeApp& f, UpdateTimings timings, size_t count,
          std::function<void(size_t index)> body = {})
      : started_(Clock::now()) {
    thread_ = spawn_update_loop(f.app, timings, [this, &f, count, body](const App&, bool manual) {
      // The stored wake is sampled on entry, before the body runs, so it shows what the wait left
      // behind and not what the body adds.
      RoundSeen seen{manual, f.shell().check_now.has_stored_wake(), Clock::now(), {}};
      // The index is the number of rounds already recorded, so the first round gets 0.
      size_t index = rounds_.size();
      if (body) body(index);
      seen.end = Clock::now();
      rounds_.push_back(seen);
      // The check comes after push_back, so the last round is recorded before the task ends.
      if (rounds_.size() == count) programming_error("test loop ends here");
    });
  }
  // Waits for the loop's end and hands over its rounds.
  std::vector<RoundSeen> finish() {
    // Joining first makes every write by the loop thread visible here, which is why rounds_ needs
    // no lock.
    thread_.join();
    return rounds_;
  }
  Clock::time_point started() const { return started_; }

 private:
  Clock::time_point started_;
  std::vector<RoundSeen> rounds_;  // written by the loop thread only until join
  std::thread thread_;
};

// With a first delay of 100ms, an interval of 150ms and a first round that lasts 100ms, round 1
// starts at least 150ms after round 0 ends, not 50ms, which is what an interval counted from round
// 0's start would allow.
TEST(UpdateLoop, WaitsTheFirstDelayThenTheIntervalAfterEachRoundsEnd) {
  testing::FakeApp f;
  LoopRun run(f, {100ms, 150ms, {}}, 3, [](size_t index) {
    if (index == 0) std::this_thread::sleep_for(100ms);  // a slow round delays the next
  });
  auto rounds = run.finish();
  ASSERT_EQ(rounds.size(), 3u);
  // Only lower bounds are checked, because scheduling can add any delay.
  EXPECT_GE(rounds[0].start - run.started(), 100ms);
  EXPECT_GE(rounds[1].start - rounds[0].end, 150ms);
  EXPECT_GE(rounds[2].start - rounds[1].end, 150ms);
  for (const auto& r : rounds) EXPECT_FALSE(r.manual);
}

TEST(UpdateLoop, CheckNowDuringAWaitStartsAManualRoundAtOnce) {
  testing::FakeApp f;
  // Both timings are an hour, so only the wake can start the round; the 30s bound stays far below
  // that.
  LoopRun run(f, {1h, 1h, {}}, 1);
  std::this_thread::sleep_for(50ms);
  f.shell().check_now.notify_one();
  auto rounds = run.finish();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_TRUE(rounds[0].manual);
  EXPECT_LT(rounds[0].start - run.started(), 30s);
}

TEST(UpdateLoop, CheckNowBeforeTheTaskStartsMakesTheFirstRoundManual) {
  testing::FakeApp f;
  // The wake is stored before any wait exists; without it, the first round would come only after
  // the hour.
  f.shell().check_now.notify_one();
  LoopRun run(f, {1h, 1h, {}}, 1);
  auto rounds = run.finish();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_TRUE(rounds[0].manual);
}

TEST(UpdateLoop, SeveralChecksDuringARoundGiveOneManualRoundAfterIt) {
  testing::FakeApp f;
  // A 10ms first delay starts round 0 at once; with a 1h interval, round 1 can only come from the
  // wakes given during round 0.
  LoopRun run(f, {10ms, 1h, {}}, 2, [&](size_t index) {
    if (index == 0)
      for (int i = 0; i < 3; ++i) f.shell().check_now.notify_one();
  });
  auto rounds = run.finish();
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_FALSE(rounds[0].manual);  // the round already running stays automatic
  EXPECT_TRUE(rounds[1].manual);
  EXPECT_FALSE(rounds[1].wake_stored_at_start);  // the three checks left a single wake
  EXPECT_LT(rounds[1].start - rounds[0].end, 30s);
}

// The first round throws a std::ios_base::failure, the second an int, and the third calls
// programming_error, which ends the task; the counter reaching 3 shows the loop went on after both
// throws.
TEST(UpdateLoop, ARoundThatThrowsEndsAsAnUpdateErrorAndTheLoopGoesOn) {
  testing::FakeApp f;
  f.attach_core();
  int rounds = 0;
  ::testing::internal::CaptureStderr();
  // Zero timings run the rounds back to back, and join returns once programming_error ends the
  // thread.
  spawn_update_loop(f.app, {0ms, 0ms, {}}, [&](const App&, bool) {
    if (++rounds == 1) throw std::ios_base::failure("basic_filebuf::underflow");
    if (rounds == 2) throw 7;
    programming_error("a lock was left behind");  // this one still ends the task
  }).join();
  EXPECT_EQ(rounds, 3);
  std::vector<nlohmann::json> states;
  // Only the two throwing rounds send a state: the what() text of a std::exception follows the
  // fixed prefix, and any other thrown value gives "unknown error".
  for (const auto& call : testing::core_calls(f)) states.push_back(call["state"]);
  EXPECT_EQ(
      states,
      (std::vector<nlohmann::json>{
          {{"current", "0.1.0"},
           {"message", "The update failed unexpectedly: basic_filebuf::underflow: iostream error"},
           {"state", "error"}},
          {{"current", "0.1.0"},
           {"message", "The update failed unexpectedly: unknown error"},
           {"state", "error"}}}));
  // The programming error is written to stderr and not sent to the core.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'update' failed: a lock was left behind\n");
}

// With a stored wake and a zero timeout, both are ready at once and either may win; a wait that
// reports the wake must take it, while a timeout must leave it for the next wait.
TEST(WaitForNextCheck, AWakeNotTakenWhenTheTimeIsAlsoUpStaysStored) {
  testing::FakeApp f;
  int taken = 0, left = 0;
  // 200 tries give both outcomes a chance; the two EXPECT_GT checks need each to occur at least
  // once.
  for (int i = 0; i < 200; ++i) {
    f.shell().check_now.notify_one();
    if (wait_for_next_check(f.app, 0ms)) {
      ++taken;
      EXPECT_FALSE(f.shell().check_now.has_stored_wake());
    } else {
      ++left;
      EXPECT_TRUE(wait_for_next_check(f.app, 1h));  // the stored wake ends the next wait
    }
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(left, 0);
  // Every wake was taken by the end of the loop, so a short wait now times out and returns false.
  EXPECT_FALSE(wait_for_next_check(f.app, 10ms));
}

TEST(StartUpdates, TheProgramsOwnTimingsAreTheFixedDurations) {
  // What start_updates(app) gives the task when the program passes none.
  const UpdateTimings program;
  // 3600s is one hour between automatic rounds.
  EXPECT_EQ(program.first_check_delay, 20s);
  EXPECT_EQ(program.check_interval, 3600s);
  EXPECT_EQ(program.round.idle_retry_delay, 30s);
  EXPECT_EQ(program.round.idle_reply_timeout, 10s);
  EXPECT_EQ(program.round.core_stop_timeout, 120s);
}

TEST(StartUpdates, ADevelopmentRunReportsOffAndStartsNothing) {
  // A VELNOR_CORE that is set, even to an empty value, and one that is not valid Unicode both mark
  // a development run.
  for (auto state : {EnvValue::State::set, EnvValue::State::invalid_unicode}) {
    testing::FakeApp f;
    f.attach_core();
    testing::install_fake_updater(f);
    f.platform.env_values["VELNOR_CORE"] = EnvValue{state, ""};
    start_updates(f.app, {0ms, 0ms, {}});
    f.shell().check_now.notify_one();
    // The pause gives any spawned task time to act before the checks.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(
        f.core_input(),
        "{\"call\":\"update\",\"state\":{\"current\":\"0.1.0\",\"message\":\"a development build "
        "does not update itself\",\"state\":\"off\"}}\n");
    // The wake stays stored, which shows that no loop was spawned to take it.
    EXPECT_TRUE(f.shell().check_now.has_stored_wake());  // nobody waits for it
    EXPECT_FALSE(f.platform.called("updater."));
  }
}

TEST(StartUpdates, ReportsCurrentThenRunsRoundsOnTheTask) {
  testing::FakeApp f;
  f.attach_core();
  testing::install_fake_updater(f);  // offers nothing
  start_updates(f.app, {10ms, 1h, {}});
  // Polls up to 30s for three states: "current" reported at start, then one round's "checking" and
  // "current", since the fake updater offers nothing.
  const auto deadline = Clock::now() + 30s;
  while (testing::reported_states(f).size() < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(testing::reported_states(f),
            (std::vector<std::string>{"current", "checking", "current"}));
  // The task now waits an hour; it holds its own handle on the application.
}

}  // namespace
}  // namespace velnor
