/*
 * Drives stop_core, request_quit, quit_thread, quit_after_failure and show_error_and_quit against
 * FakeApp. Its attached fake core records polls, termination and close, and its platform records
 * calls, dialogs and exit codes. An orderly stop writes one quit call line to the core's input,
 * polls until the core has exited or the deadline passes, terminates it at the deadline, then
 * closes it and clears the shell's process record. The failure path terminates the core without
 * sending the quit call and exits with 1, and a quit requested meanwhile does not start a second,
 * orderly end. With the loop reported as not running, the quit functions run cleanup and end the
 * process themselves.
 */
#include "shell/quit.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/main_window.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeApp;

TEST(StopCore, ACoreThatEndsOnQuitIsWaitedForAndClosed) {
  FakeApp f;
  auto core = f.attach_core();
  // Already exited, so the first poll finds it: one poll and no termination.
  core->exited = true;
  stop_core(f.app);
  EXPECT_TRUE(f.shell().quitting);
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
  EXPECT_EQ(core->polls, 1);
  EXPECT_FALSE(core->terminated);
  EXPECT_TRUE(core->closed);
  EXPECT_FALSE(*f.shell().core_process.lock());
}

TEST(StopCore, ACoreThatEndsLaterIsFoundAtTheNextPoll) {
  FakeApp f;
  auto core = f.attach_core();
  // The poll count is read under core->m because stop_core updates it from the test's main thread
  // while the ender thread reads it.
  auto polls = [core] {
    std::lock_guard lock(core->m);
    return core->polls;
  };
  std::thread ender([&] {
    // The core ends while stop_core is already polling.
    ASSERT_TRUE(eventually([&] { return polls() >= 3; }));
    std::lock_guard lock(core->m);
    core->exited = true;
  });
  // A 60 s deadline with a 5 ms poll, so the end must be found by polling, not by the deadline.
  stop_core(f.app, 60s, 5ms);
  ender.join();
  EXPECT_FALSE(core->terminated);
  // More than three polls: the one after the core was marked exited is what found it.
  EXPECT_GT(polls(), 3);
  EXPECT_TRUE(core->closed);
}

TEST(StopCore, ACoreThatIgnoresQuitIsKilledAtTheDeadline) {
  FakeApp f;
  auto core = f.attach_core();
  const auto start = std::chrono::steady_clock::now();
  // A 150 ms deadline against a core that never exits. The time taken must lie between 150 ms and
  // 2 s.
  stop_core(f.app, 150ms, 10ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(core->terminated);
  EXPECT_TRUE(core->closed);
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n") << "the input stays open while waiting";
}

TEST(StopCore, WithoutAProcessTheCallStillGoesOutAndNothingWaits) {
  FakeApp f;
  f.attach_core();
  // Only the input remains: the quit call still goes out, and with no process nothing polls, so
  // the 10 s deadline is never waited out.
  f.shell().core_process.lock()->reset();
  stop_core(f.app, 10s, 5ms);
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
}

TEST(StopCore, TwoStopsDoNotOverlap) {
  FakeApp f;
  auto core = f.attach_core();
  // The first stop runs on its own thread with a 1 s deadline against a core that never exits.
  std::thread first([&] { stop_core(f.app, 1s, 5ms); });
  // The first stop has written its call and holds the stop lock until it
  // has killed the core that ignores it.
  ASSERT_TRUE(eventually([&] { return !f.core_input().empty(); }));
  // It must block on the stop lock until the first stop has terminated the core, so `terminated`
  // is already true when it returns.
  stop_core(f.app, 1s, 5ms);
  EXPECT_TRUE(core->terminated) << "the second stop returned while the first was still waiting";
  first.join();
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n{\"call\":\"quit\"}\n");
}

TEST(RequestQuit, HidesTheWindowStopsTheCoreAndExitsZeroOnce) {
  FakeApp f;
  auto core = f.attach_core();
  core->exited = true;
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", true));
  request_quit(f.app);
  // The second request must change nothing: one hide, one quit line and one exit 0.
  request_quit(f.app);
  ASSERT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
  EXPECT_TRUE(f.shell().quit_requested);
  EXPECT_EQ(testing::calls_starting(f.platform, "window.hide"),
            std::vector<std::string>{"window.hide main"});
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
  EXPECT_TRUE(core->closed);
  // Waits 20 ms and checks again, so a late second exit request would still show.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{0});
}

TEST(RequestQuit, WithoutWindowOrCoreTheProgramEndsAtOnce) {
  FakeApp f;
  request_quit(f.app);
  ASSERT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
  EXPECT_FALSE(f.platform.called("window.hide"));
}

TEST(RequestQuit, DuringAFatalErrorTheFailureDecidesTheEnd) {
  FakeApp f;
  auto core = f.attach_core();
  // A termination signal or the tray's Quit while the fatal dialog is open.
  f.platform.on_dialog = [&](const MessageDialogSpec&) { request_quit(f.app); };
  show_error_and_quit(f.app, "Velnor stopped unexpectedly.\n\nDetails: x");
  EXPECT_FALSE(f.shell().quit_requested) << "no orderly quit starts beside the failure";
  EXPECT_EQ(f.core_input(), "") << "the core is not asked to quit";
  EXPECT_TRUE(core->terminated);
  ASSERT_FALSE(f.platform.exit_requests.empty());
  // The first exit code is the failure's 1.
  EXPECT_EQ(f.platform.exit_requests.front(), 1);
}

TEST(QuitThread, EndsTheProcessItselfWhenTheLoopIsGone) {
  FakeApp f;
  // With the loop reported as not running, quit_thread follows its exit request with cleanup and
  // exit_process itself.
  f.platform.loop_running = false;
  quit_thread(f.app);
  EXPECT_EQ(f.platform.calls(), (std::vector<std::string>{"exit 0", "cleanup", "exit_process 0"}));
}

TEST(QuitAfterFailure, KillsTheCoreWithoutAskingAndExitsOne) {
  FakeApp f;
  auto core = f.attach_core();
  quit_after_failure(f.app);
  EXPECT_TRUE(f.shell().quitting);
  EXPECT_TRUE(core->terminated);
  EXPECT_TRUE(core->closed);
  // No polls: on this path the core is killed without being waited for.
  EXPECT_EQ(core->polls, 0);
  EXPECT_EQ(f.core_input(), "");
  EXPECT_EQ(f.platform.calls(), std::vector<std::string>{"exit 1"});
  EXPECT_FALSE(*f.shell().core_process.lock());
}

TEST(QuitAfterFailure, EndsTheProcessItselfWhenTheLoopIsGone) {
  FakeApp f;
  f.platform.loop_running = false;
  quit_after_failure(f.app);
  EXPECT_EQ(f.platform.calls(), (std::vector<std::string>{"exit 1", "cleanup", "exit_process 1"}));
}

TEST(ShowErrorAndQuit, TheCoreRunsWhileTheDialogIsOpen) {
  FakeApp f;
  auto core = f.attach_core();
  // terminated_during starts true, so a dialog hook that never ran fails the check below.
  bool quitting_during = false, terminated_during = true;
  f.platform.on_dialog = [&](const MessageDialogSpec&) {
    quitting_during = f.shell().quitting;
    terminated_during = core->terminated;
  };
  show_error_and_quit(f.app, "Velnor stopped unexpectedly.\n\nDetails: x");
  ASSERT_EQ(f.platform.dialogs.size(), 1u);
  const auto& d = f.platform.dialogs[0];
  EXPECT_EQ(d.title, "Velnor");
  EXPECT_EQ(d.text, "Velnor stopped unexpectedly.\n\nDetails: x");
  EXPECT_TRUE(d.error_icon);
  EXPECT_FALSE(d.ok_label);
  EXPECT_FALSE(d.cancel_label);
  // While the dialog is open the shell is already quitting but the core still runs; it is
  // terminated only after the dialog closes.
  EXPECT_TRUE(quitting_during);
  EXPECT_FALSE(terminated_during);
  EXPECT_TRUE(core->terminated);
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

}  // namespace
}  // namespace velnor
