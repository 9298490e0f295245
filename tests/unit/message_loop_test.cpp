/*
 * Tests read_core_messages, the loop that reads the core's standard output, splits it into lines,
 * parses each line as one JSON object and acts on it by its "type". run_loop hands it a list of
 * chunks as successive reads; the tests then inspect the shell's state, the platform's recorded
 * calls, dialogs and exit requests, and what was written to the core's input. When the output ends
 * and shell().quitting is not set, the loop shows a dialog and asks for exit 1; many tests set
 * quitting so that this end is expected and adds nothing.
 */
#include "shell/message_loop.h"

#include <gtest/gtest.h>

#include <future>

#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using testing::calls_starting;
using testing::dialog_texts;
using FakeApp = testing::DevApp;
using testing::FakePipeReader;
using testing::run_loop;

// A status message that sets the shell's recording flag; other cases use it as a probe that a line
// was handled.
const std::string RECORDING = R"({"type":"status","recording":true})";
// The smallest ready message: an address for the window and a log text.
const std::string READY = R"({"type":"ready","url":"http://127.0.0.1:4000/","log":"core 1.2"})";

struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;
  bool handled;  // the status message took effect
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, FindsOneMessagePerLine) {
  FakeApp f;
  f.shell().quitting = true;  // the end of the output is expected
  run_loop(f, GetParam().chunks);
  EXPECT_EQ(f.shell().recording.load(), GetParam().handled);
}

// One chunk per byte, so every read delivers a single byte.
std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

// Blanks around a line are trimmed, including U+00A0, U+3000 and U+2029, but U+200B and the byte
// order mark are not white space and spoil the line. Anything after the object, even a NUL,
// rejects the whole line, and type must equal "status" exactly.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"plain", {RECORDING + "\n"}, true},
        FramingCase{"crlf", {RECORDING + "\r\n"}, true},
        FramingCase{"blanks_around", {" \t " + RECORDING + "  \n"}, true},
        FramingCase{"unicode_blanks_around", {"\u00A0\u3000" + RECORDING + "\u2029\n"}, true},
        FramingCase{"not_white_space", {"\u200B" + RECORDING + "\n"}, false},
        FramingCase{"byte_order_mark_is_not_white_space", {"\uFEFF" + RECORDING + "\n"}, false},
        FramingCase{"last_line_without_newline", {RECORDING}, true},
        FramingCase{"one_byte_per_read", bytewise(RECORDING + "\n"), true},
        FramingCase{"line_spans_many_buffers",
                    {R"({"type":"status","pad":")" + std::string(20000, 'x') +
                     R"(","recording":true})" + "\n"},
                    true},
        FramingCase{"empty_and_blank_lines_skipped", {"\n   \n\r\n" + RECORDING + "\n"}, true},
        FramingCase{"junk_line_skipped", {"not json\n{\"type\":\n" + RECORDING + "\n"}, true},
        FramingCase{"invalid_utf8_in_a_string",
                    {R"({"type":"status","note":"a)"
                     "\xFF\xFE"
                     R"(b","recording":true})"
                     "\n"},
                    true},
        FramingCase{"members_in_any_order",
                    {R"({"recording":true,"extra":[1],"type":"status"})"
                     "\n"},
                    true},
        FramingCase{"two_objects_on_one_line", {RECORDING + RECORDING + "\n"}, false},
        FramingCase{"nul_byte_after_the_object", {RECORDING + '\0' + "\n"}, false},
        FramingCase{"type_in_other_case",
                    {R"({"type":"Status","recording":true})"
                     "\n"},
                    false},
        FramingCase{"type_with_a_space",
                    {R"({"type":"status ","recording":true})"
                     "\n"},
                    false},
        FramingCase{"type_not_a_string",
                    {R"({"type":["status"],"recording":true})"
                     "\n"},
                    false},
        FramingCase{"not_an_object",
                    {R"([{"type":"status","recording":true}])"
                     "\n"},
                    false},
        FramingCase{"split_across_a_newline_in_two_reads",
                    {R"({"type":"sta)", "tus\",\"recording\":true}\n"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader delivers RECORDING without a newline and then reports a read error; unlike a plain
// end of output (the last_line_without_newline case), the part line is not handled.
TEST(MessageLoop, AReadErrorEndsTheLoopAndDropsThePartLine) {
  FakeApp f;
  f.shell().quitting = true;
  read_core_messages(f.app,
                     std::make_unique<FakePipeReader>(std::vector<std::string>{RECORDING}, true),
                     {}, false, std::chrono::milliseconds(0));
  EXPECT_FALSE(f.shell().recording);
  EXPECT_TRUE(dialog_texts(f.platform).empty());
}

// The invalid byte in the log becomes U+FFFD, and the log appears in the dialog because the output
// ended without a quit under way.
TEST(MessageLoop, InvalidUtf8IsReplacedAndTheLogShownWhenTheCoreStops) {
  FakeApp f;
  run_loop(f, {R"({"type":"ready","url":"http://127.0.0.1:4000/","log":"a)"
               "\xFF"
               R"(b"})"
               "\n"});
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor stopped unexpectedly.\n\nDetails: a\uFFFDb"});
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

// 200000 nested arrays: the line is still taken as settings, since tray reads false against a
// default of true, and the next line is handled.
TEST(MessageLoop, DeeplyNestedSettingsDoNotTakeTheLoopDown) {
  FakeApp f;
  f.shell().quitting = true;
  const int depth = 200000;
  run_loop(f, {R"({"type":"settings","tray":false,"deep":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}\n" + RECORDING + "\n"});
  EXPECT_FALSE(setting_flag(f.app, "tray", true));
  EXPECT_TRUE(f.shell().recording);
}

// ---- ready -------------------------------------------------------------------

TEST(Ready, OpensTheWindowAndKeepsSettingsLogAndRecording) {
  FakeApp f;
  // A core is attached so that the update state can be written to its input.
  f.attach_core();
  run_loop(f, {R"({"type":"ready","url":"http://127.0.0.1:4000/ui?x=1","log":"core 1.2",)"
               R"("settings":{"on_top":true,"tray":false},"status":{"recording":true}})"
               "\n"});
  // visible=1 because tray is false; on_top=1 follows the settings that came with ready.
  EXPECT_EQ(calls_starting(f.platform, "window.open"),
            std::vector<std::string>{
                "window.open main url=http://127.0.0.1:4000/ui?x=1 visible=1 on_top=1"});
  EXPECT_TRUE(f.shell().recording);
  EXPECT_EQ(*f.shell().settings.lock(), nlohmann::json::parse(R"({"on_top":true,"tray":false})"));
  // Updates start last: a development run reports them off.
  EXPECT_EQ(f.core_input(),
            R"({"call":"update","state":{"current":"0.1.0",)"
            R"("message":"a development build does not update itself","state":"off"}})"
            "\n");
  // The core's output then ended without a quit under way.
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor stopped unexpectedly.\n\nDetails: core 1.2"});
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

// A log that is not a string gives empty details; missing settings leave the stored settings null,
// and a missing status clears recording.
TEST(Ready, WithoutLogOrStatusOrSettings) {
  FakeApp f;
  f.shell().recording = true;
  *f.shell().settings.lock() = {{"tray", false}};
  run_loop(f, {R"({"type":"ready","url":"http://127.0.0.1:4000/","log":7})"
               "\n"});
  EXPECT_FALSE(f.shell().recording);
  EXPECT_TRUE(f.shell().settings.lock()->is_null());
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor stopped unexpectedly.\n\nDetails: "});
}

// Each parameter gives ready a url that is missing, not a string, relative, empty or without a
// host.
class UnusableUrl : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableUrl, IsFatalAndStartsNothing) {
  FakeApp f;
  f.attach_core();
  run_loop(f, {std::string(R"({"type":"ready","log":"x","status":{"recording":true},)") +
               GetParam() + "}\n" + RECORDING + "\n"});
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's core gave no address for its window."});
  EXPECT_FALSE(f.platform.called("window.open"));
  EXPECT_EQ(f.core_input(), "") << "no update state goes out";
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
  EXPECT_TRUE(f.shell().quitting);
  // Lines the core wrote before it was ended are still handled.
  EXPECT_TRUE(f.shell().recording);
}

INSTANTIATE_TEST_SUITE_P(Urls, UnusableUrl,
                         ::testing::Values(R"("other":1)", R"("url":42)", R"("url":null)",
                                           R"("url":"index.html")", R"("url":"/ui/index.html")",
                                           R"("url":"")", R"("url":"http://")"));

// settings is JSON spliced into a ready message; hidden_flag stands for the --hidden command-line
// flag.
struct VisibilityCase {
  const char* settings;
  bool hidden_flag;
  bool visible;
};

void PrintTo(const VisibilityCase& c, std::ostream* os) {
  *os << c.settings << (c.hidden_flag ? " --hidden" : "");
}

class Visibility : public ::testing::TestWithParam<VisibilityCase> {};

// The window starts hidden only when tray is on, which it is when an object leaves it out, and
// either start_hidden is true or --hidden was given; for example {"start_hidden":false} with
// --hidden starts hidden.
TEST_P(Visibility, FollowsTrayHiddenFlagAndStartHidden) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f,
           {std::string(R"({"type":"ready","url":"http://127.0.0.1:4000/","settings":)") +
            GetParam().settings + "}\n"},
           GetParam().hidden_flag);
  ASSERT_EQ(f.platform.windows.count("main"), 1u);
  EXPECT_EQ(f.platform.windows["main"].spec.visible, GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Visibility,
    ::testing::Values(VisibilityCase{R"({"tray":false,"start_hidden":true})", true, true},
                      VisibilityCase{R"({"tray":false,"start_hidden":true})", false, true},
                      VisibilityCase{R"({"tray":false})", true, true},
                      VisibilityCase{R"({"tray":true})", true, false},
                      VisibilityCase{R"({"start_hidden":false})", true, false},
                      VisibilityCase{R"({"tray":true,"start_hidden":false})", false, true},
                      VisibilityCase{R"({"tray":true,"start_hidden":true})", false, false},
                      VisibilityCase{R"(null)", false, true},
                      VisibilityCase{R"("tray")", false, true}));

// The fake refuses to open, and the dialog adds the platform's own text after the colon.
TEST(Ready, AWindowThatCannotOpenIsFatal) {
  FakeApp f;
  f.attach_core();
  f.platform.open_window_error = "no display";
  run_loop(f, {READY + "\n"});
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's window could not open: no display"});
  EXPECT_EQ(f.core_input(), "") << "no update state goes out";
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

// A second ready tries to open "main" again; the fake refuses, the first window keeps its url, and
// the later log replaces the first one.
TEST(Ready, ASecondReadyFailsToOpenASecondWindow) {
  FakeApp f;
  run_loop(f, {READY + "\n" +
               R"({"type":"ready","url":"http://127.0.0.1:5000/","log":"second"})"
               "\n"});
  EXPECT_EQ(calls_starting(f.platform, "window.open").size(), 2u);
  EXPECT_EQ(f.platform.windows["main"].spec.url, "http://127.0.0.1:4000/");
  // What follows the colon is the platform's own text; the real platform's is
  // checked on the real program (tests/e2e/road_test.py).
  const auto refused = f.platform.open_window(f.platform.windows["main"].spec);
  ASSERT_FALSE(refused);
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's window could not open: " + refused.error().text});
  EXPECT_EQ(*f.shell().core_log.lock(), "second");
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

// ---- error ----------------------------------------------------------------------

struct ErrorCase {
  // line is the core's error message; text is the whole dialog it must produce.
  const char* line;
  const char* text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.line;
}

class ErrorLine : public ::testing::TestWithParam<ErrorCase> {};

// No other dialog follows the error's own, not even the one for an unexpected end of output.
TEST_P(ErrorLine, EndsTheLoopWithOnlyItsOwnDialog) {
  FakeApp f;
  run_loop(f, {std::string(GetParam().line) + "\n" + RECORDING + "\n"});
  EXPECT_EQ(dialog_texts(f.platform), std::vector<std::string>{GetParam().text});
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
  EXPECT_FALSE(f.shell().recording) << "no line after `error` is read";
}

// A message that is not a string gives empty text, and kind does not change the text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorLine,
    ::testing::Values(
        ErrorCase{R"({"type":"error","message":"port 4000 is taken","kind":"in_use"})",
                  "Velnor could not start: port 4000 is taken"},
        ErrorCase{R"({"type":"error","message":"database is damaged","kind":"corrupt"})",
                  "Velnor could not start: database is damaged"},
        ErrorCase{R"({"type":"error"})", "Velnor could not start: "},
        ErrorCase{R"({"type":"error","message":{"text":"x"},"kind":"IN_USE"})",
                  "Velnor could not start: "}));

// ---- the end of the output -------------------------------------------------------

TEST(EndOfOutput, BeforeReadyShowsTheStandardErrorTail) {
  // The stored standard-error lines are joined with newlines, keeping the blank line and the
  // leading spaces.
  FakeApp f;
  *f.shell().core_stderr_tail.lock() = {"first", "", "  last"};
  // A status message is not ready, so the end of output counts as a failed start.
  run_loop(f, {"{\"type\":\"status\"}\n"});
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's core did not start.\n\nfirst\n\n  last"});
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

TEST(EndOfOutput, BeforeReadyWithNothingOnStandardError) {
  FakeApp f;
  run_loop(f, {});
  EXPECT_EQ(dialog_texts(f.platform), std::vector<std::string>{"Velnor's core did not start.\n\n"});
}

TEST(EndOfOutput, WaitsForTheStandardErrorThreadToFinish) {
  FakeApp f;
  Shell* shell = &f.shell();
  // The thread adds its line after 100 ms; the loop waits for it, up to STDERR_DRAIN_TIMEOUT,
  // before building the dialog, so the line appears in it.
  auto late = WatchedThread::start([shell] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell->core_stderr_tail.lock()->push_back("late words");
  });
  run_loop(f, {}, false, std::move(late), STDERR_DRAIN_TIMEOUT);
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's core did not start.\n\nlate words"});
}

TEST(EndOfOutput, GivesUpOnAStandardErrorThreadThatDoesNotEnd) {
  FakeApp f;
  auto release = std::make_shared<std::promise<void>>();
  // This thread blocks until released; the loop waits its 120 ms, builds the dialog without that
  // thread's output, and the thread is freed afterwards so it can end.
  auto stuck = WatchedThread::start([gate = release->get_future().share()] { gate.wait(); });
  const auto start = std::chrono::steady_clock::now();
  run_loop(f, {}, false, std::move(stuck), std::chrono::milliseconds(120));
  const auto waited = std::chrono::steady_clock::now() - start;
  release->set_value();
  EXPECT_GE(waited, std::chrono::milliseconds(120));
  // The upper bound shows that the loop gave up rather than waiting for the thread.
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(dialog_texts(f.platform), std::vector<std::string>{"Velnor's core did not start.\n\n"});
}

// With quitting set, the end of output shows nothing and requests no exit, even after ready.
TEST(EndOfOutput, ExpectedEndShowsNothing) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {READY + "\n"});
  EXPECT_TRUE(dialog_texts(f.platform).empty());
  EXPECT_TRUE(f.platform.exit_requests.empty());
}

// ---- status, settings, show, check_updates, idle ------------------------------------

TEST(Status, RetitlesTheMeetingItemOnTheMainThreadAndWaits) {
  FakeApp f;
  f.shell().quitting = true;
  auto item = std::make_shared<MenuItem>(MenuItem{"meeting", "Start meeting", true, false});
  *f.shell().meeting_item.lock() = item;
  // Retitling goes through post_and_wait, so the menu item changes on the main thread before the
  // loop reads on.
  run_loop(f, {RECORDING + "\n"});
  EXPECT_EQ(item->text, "Stop meeting");
  // No recording member, then one of another type: both read as not recording.
  run_loop(f, {R"({"type":"status","recording":true})"
               "\n"
               R"({"type":"status"})"
               "\n"});
  EXPECT_EQ(item->text, "Start meeting");
  // "recording":"yes" is not true, so it counts as not recording.
  run_loop(f, {RECORDING + "\n" +
               R"({"type":"status","recording":"yes"})"
               "\n"});
  EXPECT_FALSE(f.shell().recording);
  EXPECT_EQ(item->text, "Start meeting");
  // The first two recorded calls come from the first run: the post, then the retitle.
  const auto calls = f.platform.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "post_and_wait");
  EXPECT_EQ(calls[1], "menu.set_text meeting \"Stop meeting\"");
}

// Without a meeting item in the shell, the flag changes and no platform call is made.
TEST(Status, WithoutATrayOnlyTheFlagChanges) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {RECORDING + "\n"});
  EXPECT_TRUE(f.shell().recording);
  EXPECT_TRUE(f.platform.calls().empty());
}

// The whole message, type member included, is kept as the settings.
TEST(Settings, BeforeReadyAreStoredWithoutAnyWindowRequest) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {R"({"type":"settings","on_top":true,"tray":false})"
               "\n"});
  EXPECT_EQ(*f.shell().settings.lock(),
            nlohmann::json::parse(R"({"type":"settings","on_top":true,"tray":false})"));
  EXPECT_TRUE(calls_starting(f.platform, "window.").empty());
}

// on_top follows each settings message, and a message without on_top sets it back to 0, while
// start_hidden no longer hides a window that is open.
TEST(Settings, ChangeTheOpenWindowsOnTopButNotItsVisibility) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {READY + "\n" +
               R"({"type":"settings","on_top":true,"start_hidden":true})"
               "\n" +
               R"({"type":"settings","tray":false})"
               "\n"});
  EXPECT_EQ(
      calls_starting(f.platform, "window."),
      (std::vector<std::string>{"window.open main url=http://127.0.0.1:4000/ visible=1 on_top=0",
                                "window.on_top=1 main", "window.on_top=0 main"}));
  EXPECT_TRUE(f.platform.windows["main"].visible);
  // The whole message replaced the earlier settings.
  EXPECT_FALSE(setting_flag(f.app, "start_hidden", false));
}

// Before ready there is no window, so show does nothing; after ready it restores, shows and
// focuses.
TEST(Show, BringsTheWindowForwardOnceItExists) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {"{\"type\":\"show\"}\n"});
  EXPECT_TRUE(calls_starting(f.platform, "window.").empty());
  run_loop(f, {READY + "\n{\"type\":\"show\"}\n"});
  EXPECT_EQ(calls_starting(f.platform, "window."),
            (std::vector<std::string>{
                "window.open main url=http://127.0.0.1:4000/ visible=1 on_top=0",
                "window.unminimize main", "window.show main", "window.focus main"}));
}

// Two check_updates signals store one wake: one wait succeeds and no wake is left stored.
TEST(CheckUpdates, StoresOneWakeForTheUpdateLoop) {
  FakeApp f;
  f.shell().quitting = true;
  run_loop(f, {"{\"type\":\"check_updates\"}\n{\"type\":\"check_updates\"}\n"});
  EXPECT_TRUE(f.shell().check_now.wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(f.shell().check_now.has_stored_wake()) << "two signals store one wake";
}

// 3.0, "3", -3 and 2 all leave question 3 pending; only the integer 3 takes it.
TEST(Idle, OnlyTheMatchingIdTakesThePendingQuestion) {
  FakeApp f;
  f.shell().quitting = true;
  std::promise<bool> reply;
  auto answer = reply.get_future();
  *f.shell().idle_request.lock() = PendingIdleQuestion{3, std::move(reply)};
  run_loop(f, {R"({"type":"idle","id":3.0,"idle":true})"
               "\n"
               R"({"type":"idle","id":"3","idle":true})"
               "\n"
               R"({"type":"idle","id":-3,"idle":true})"
               "\n"
               R"({"type":"idle","id":2,"idle":true})"
               "\n"});
  EXPECT_TRUE(f.shell().idle_request.lock()->has_value());
  run_loop(f, {R"({"type":"idle","id":3,"idle":true})"
               "\n"});
  EXPECT_FALSE(f.shell().idle_request.lock()->has_value());
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

// A missing, null, numeric or string idle still takes the question, but answers busy.
TEST(Idle, AMissingOrOddIdleCountsAsBusy) {
  FakeApp f;
  f.shell().quitting = true;
  for (const char* idle : {"", R"(,"idle":null)", R"(,"idle":1)", R"(,"idle":"true")"}) {
    std::promise<bool> reply;
    auto answer = reply.get_future();
    *f.shell().idle_request.lock() = PendingIdleQuestion{0, std::move(reply)};
    run_loop(f, {std::string(R"({"type":"idle","id":0)") + idle + "}\n"});
    EXPECT_FALSE(answer.get()) << idle;
    EXPECT_FALSE(f.shell().idle_request.lock()->has_value());
  }
}

}  // namespace
}  // namespace velnor
