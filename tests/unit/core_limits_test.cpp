// What a core that floods or misbehaves cannot do to the shell: lines are
// capped, an unchanged meeting text costs no trip to the main thread, and
// tray syncs do not pile up on a busy main thread.
#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/core_process.h"
#include "shell/line_reader.h"
#include "shell/message_loop.h"
#include "shell/shell_state.h"
#include "shell/tray.h"

namespace velnor {
namespace {

using testing::calls_starting;
using testing::DevApp;
using testing::FakePipeReader;
using testing::run_loop;

const std::string RECORDING = R"({"type":"status","recording":true})";
const std::string NOT_RECORDING = R"({"type":"status","recording":false})";

// ---- the line cap ------------------------------------------------------------

using Status = LineReader::Status;

struct CapCase {
  const char* name;
  std::vector<std::string> chunks;
  bool fails_at_end;
  std::vector<std::pair<Status, std::string>> lines;  // what next() gives, in order
};

void PrintTo(const CapCase& c, std::ostream* os) {
  *os << c.name;
}

class LineCap : public ::testing::TestWithParam<CapCase> {};

// At most 4 bytes kept, read 3 at a time, so lines span refills.
TEST_P(LineCap, KeepsAtMostTheCapAndSkipsTheRestOfTheLine) {
  FakePipeReader pipe(GetParam().chunks, GetParam().fails_at_end);
  LineReader reader(pipe, 3, 4);
  std::string line;
  for (const auto& [status, text] : GetParam().lines) {
    ASSERT_EQ(reader.next(line), status) << text;
    EXPECT_EQ(line, text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineCap,
    ::testing::Values(
        CapCase{"at_the_cap",
                {"abc\nwxyz"},
                false,
                {{Status::line, "abc\n"}, {Status::line, "wxyz"}, {Status::end, ""}}},
        CapCase{"one_over_then_a_line",
                {"abcd\nef\n"},
                false,
                {{Status::too_long, "abcd"}, {Status::line, "ef\n"}, {Status::end, ""}}},
        CapCase{"long_over_many_reads",
                {"abcdefgh", "ijklmnop", "q\nz"},
                false,
                {{Status::too_long, "abcd"}, {Status::line, "z"}, {Status::end, ""}}},
        CapCase{"over_at_the_end_of_the_stream",
                {"abcde"},
                false,
                {{Status::too_long, "abcd"}, {Status::end, ""}}},
        CapCase{"read_error_inside_a_long_line", {"abcdefgh"}, true, {{Status::failed, ""}}}));

// The message loop skips a line over the cap with one line on standard error
// and handles the next; a line exactly at the cap is a message.
TEST(MessageLoopCap, SkipsAnOverLongLineAndHandlesTheNext) {
  const std::string head = R"({"type":"status","recording":true,"pad":")";
  const std::string tail = "\"}\n";
  auto padded = [&](size_t size) {
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::vector<std::string> chunks;
    bool recording;
    bool reported;
  };
  const std::vector<Case> cases = {
      {{padded(CORE_LINE_LIMIT)}, true, false},
      {{padded(CORE_LINE_LIMIT + 1)}, false, true},
      {{std::string(CORE_LINE_LIMIT, 'x'), std::string(CORE_LINE_LIMIT, 'x'),
        "\n" + RECORDING + "\n"},
       true,
       true},
      {{NOT_RECORDING + "\n" + std::string(CORE_LINE_LIMIT + 1, '{')}, false, true},
  };
  for (const auto& c : cases) {
    DevApp f;
    f.shell().quitting = true;
    ::testing::internal::CaptureStderr();
    run_loop(f, c.chunks);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.shell().recording.load(), c.recording);
    EXPECT_EQ(err, c.reported ? "core: skipped a line longer than 16777216 bytes\n" : "");
  }
}

TEST(StderrLineCap, KeepsTheStartOfAnOverLongLine) {
  DevApp f;
  collect_core_stderr(f.app,
                      std::make_unique<FakePipeReader>(std::vector<std::string>{
                          std::string(CORE_STDERR_LINE_LIMIT + 100, 'a') + " \n", "next\n"}));
  auto tail = f.shell().core_stderr_tail.lock();
  ASSERT_EQ(tail->size(), 2u);
  EXPECT_EQ(tail->front(), std::string(CORE_STDERR_LINE_LIMIT, 'a'));
  EXPECT_EQ(tail->back(), "next");
}

// ---- retitling only what changes ----------------------------------------------

MenuItemHandle meeting_item(const char* text) {
  return std::make_shared<MenuItem>(MenuItem{"meeting", text, true, false});
}

TEST(StatusRetitling, OnlyANewTextOrANewItemGoesToTheMainThread) {
  DevApp f;
  MessageLoopState state;
  auto first = meeting_item("Start meeting");
  *f.shell().meeting_item.lock() = first;
  for (int i = 0; i < 3; ++i) handle_core_line(f.app, state, RECORDING);
  EXPECT_EQ(first->text, "Stop meeting");
  EXPECT_EQ(calls_starting(f.platform, "post_and_wait").size(), 1u);

  // The tray was built again meanwhile: its item is titled once, whatever the
  // text the old one had.
  auto second = meeting_item("Start meeting");
  *f.shell().meeting_item.lock() = second;
  handle_core_line(f.app, state, RECORDING);
  handle_core_line(f.app, state, RECORDING);
  EXPECT_EQ(second->text, "Stop meeting");
  EXPECT_EQ(calls_starting(f.platform, "post_and_wait").size(), 2u);

  handle_core_line(f.app, state, NOT_RECORDING);
  handle_core_line(f.app, state, RECORDING);
  EXPECT_EQ(second->text, "Stop meeting");
  EXPECT_EQ(calls_starting(f.platform, "menu.set_text").size(), 4u);

  // Without a tray only the flag follows.
  *f.shell().meeting_item.lock() = nullptr;
  handle_core_line(f.app, state, NOT_RECORDING);
  EXPECT_FALSE(f.shell().recording);
  EXPECT_EQ(calls_starting(f.platform, "post_and_wait").size(), 4u);
}

TEST(StatusRetitling, ATextThatDidNotReachTheItemIsTriedAgain) {
  DevApp f;
  MessageLoopState state;
  auto item = meeting_item("Start meeting");
  *f.shell().meeting_item.lock() = item;
  f.platform.loop_running = false;  // the retitling cannot be posted
  handle_core_line(f.app, state, RECORDING);
  EXPECT_EQ(item->text, "Start meeting");
  f.platform.loop_running = true;
  handle_core_line(f.app, state, RECORDING);
  EXPECT_EQ(item->text, "Stop meeting");
}

// ---- tray syncs on a busy main thread ----------------------------------------------

TEST(TraySyncFlood, OneWaitingSyncServesEverySettingsMessage) {
  DevApp f;
  f.shell().quitting = true;
  f.platform.defer_posts = true;
  std::string flood;
  for (int i = 0; i < 1000; ++i)
    flood += R"({"type":"settings","tray":true})"
             "\n";
  run_loop(f, {flood});
  EXPECT_EQ(calls_starting(f.platform, "post").size(), 1u);
  EXPECT_EQ(f.platform.run_posted(), 1u);
  EXPECT_TRUE(f.platform.tray_exists(TRAY_ID));

  // Settings that arrive while the sync runs get a sync of their own.
  f.platform.after_call = [&](const std::string& call) {
    if (call == "tray.remove velnor") post_sync_tray(f.app);
  };
  run_loop(f, {R"({"type":"settings","tray":false})"
               "\n"});
  EXPECT_EQ(f.platform.run_posted(), 1u);
  EXPECT_FALSE(f.platform.tray_exists(TRAY_ID));
  f.platform.after_call = nullptr;
  EXPECT_EQ(f.platform.run_posted(), 1u);
  EXPECT_EQ(f.platform.run_posted(), 0u);
}

}  // namespace
}  // namespace velnor
