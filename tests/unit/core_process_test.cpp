/*
 * Tests how the shell builds, starts and watches the core process, using FakePlatform and FakeApp.
 * build_core_command is driven by the VELNOR_CORE value and the resource directory, and
 * hidden_start_requested by the argument list. collect_core_stderr is checked from chunked pipe
 * reads into the shared core_stderr_tail. start_core runs end to end. A failure must show one
 * dialog, write the same text plus the tried command to standard error, request exit 1 and leave
 * core_input and core_process empty. A success stores both, prepares the window, opens it from the
 * core's ready message, and reports a crash when the output pipe ends.
 */
#include "shell/core_process.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using testing::dialog_texts;
using testing::eventually;
using testing::FakeApp;
using testing::FakeChildProcess;
using testing::FakePipeReader;
using testing::FakePipeWriter;
using testing::LivePipe;

// One row per environment case. An empty program means the build must fail with reason. Otherwise
// args are compared in full, and in every success row they end with the --core the builder
// appends.
struct CommandCase {
  const char* name;
  EnvValue::State env_state;
  const char* env_value;
  bool resource_dir_fails;
  std::string program;  // empty: the start fails with `reason`
  std::vector<std::string> args;
  std::string reason;
};

// gtest calls this to name a failing parameter, so the output shows the case name instead of a
// byte dump of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class CoreCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CoreCommandTest, BuildsTheCommandLine) {
  const auto& c = GetParam();
  testing::FakePlatform p;
  // Every row sets the variable, even in the unset and invalid-Unicode states. Both of those fall
  // back to the path under the resource directory, as the first two rows show.
  p.env_values["VELNOR_CORE"] = {c.env_state, c.env_value};
  // A failing resource directory matters only when the variable gives no program. The "words" row
  // sets it and still builds "core".
  if (c.resource_dir_fails) p.resource_dir_error = "no /proc";
  auto command = build_core_command(p);
  if (c.program.empty()) {
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().text, c.reason);
  } else {
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, c.program);
    EXPECT_EQ(command->args, c.args);
  }
}

using State = EnvValue::State;
// The rows show splitting on any Unicode white space, including no-break space, ideographic space,
// line separator and U+0085. Text made only of such blanks counts as empty. Quotes have no special
// meaning, so "/opt/my core/run" splits at its space. Characters outside white space, even
// zero-width or control ones, stay inside a word.
INSTANTIATE_TEST_SUITE_P(
    Env, CoreCommandTest,
    ::testing::Values(
        CommandCase{
            "unset", State::unset, "", false, "/opt/velnor/core/velnor-core", {"--core"}, ""},
        CommandCase{"not_unicode",
                    State::invalid_unicode,
                    "",
                    false,
                    "/opt/velnor/core/velnor-core",
                    {"--core"},
                    ""},
        CommandCase{"unset_without_resource_dir", State::unset, "", true, "", {}, "unknown path"},
        CommandCase{"empty", State::set, "", false, "", {}, "VELNOR_CORE is empty"},
        CommandCase{
            "blanks_and_tabs", State::set, "  \t \t", false, "", {}, "VELNOR_CORE is empty"},
        CommandCase{"unicode_blanks_only",
                    State::set,
                    "\u3000\u2028\u0085",
                    false,
                    "",
                    {},
                    "VELNOR_CORE is empty"},
        CommandCase{"words",
                    State::set,
                    " core  --one\u00A0--two",
                    true,
                    "core",
                    {"--one", "--two", "--core"},
                    ""},
        CommandCase{"quotes_are_plain",
                    State::set,
                    "\"/opt/my core/run\" -v",
                    false,
                    "\"/opt/my",
                    {"core/run\"", "-v", "--core"},
                    ""},
        CommandCase{"not_white_space",
                    State::set,
                    "a\u200Bb\u180Ec\u001Fd",
                    false,
                    "a\u200Bb\u180Ec\u001Fd",
                    {"--core"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the exact argument "--hidden" counts, at any index including zero. A different case, a
// prefix, a "=1" suffix or a trailing blank do not match, and an invalid UTF-8 argument before it
// does not stop the search.
TEST(HiddenStart, MatchesTheExactArgumentOnly) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"velnor", "--hidden"}, true},
      {{"velnor", "-x", "y", "--hidden", "z"}, true},
      {{"--hidden"}, true},
      {{"velnor"}, false},
      {{"velnor", "--Hidden"}, false},
      {{"velnor", "--hidden=1"}, false},
      {{"velnor", "-hidden"}, false},
      {{"velnor", "--hidden "}, false},
      {{"velnor", "\xFF", "--hidden"}, true},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(hidden_start_requested(args), expected) << ::testing::PrintToString(args);
}

// ---- standard error ---------------------------------------------------------

struct TailCase {
  const char* name;
  std::vector<std::string> chunks;
  bool read_error_at_end;
  std::deque<std::string> tail;
};

void PrintTo(const TailCase& c, std::ostream* os) {
  *os << c.name;
}

class StderrTail : public ::testing::TestWithParam<TailCase> {};

// The tail is read right after the call returns, so in this test collect_core_stderr consumes the
// reader to its end on the calling thread.
TEST_P(StderrTail, KeepsTheNewestLinesTrimmedAtTheEnd) {
  FakeApp f;
  collect_core_stderr(
      f.app, std::make_unique<FakePipeReader>(GetParam().chunks, GetParam().read_error_at_end));
  EXPECT_EQ(*f.shell().core_stderr_tail.lock(), GetParam().tail);
}

// Inclusive range with the given ending on each string, e.g. numbered(2, 4, "") gives "2", "3",
// "4".
std::vector<std::string> numbered(int from, int to, const char* end) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i) + end);
  return out;
}

std::deque<std::string> as_tail(std::vector<std::string> v) {
  return {v.begin(), v.end()};
}

// Thirty newlines give 30 empty lines and "last" makes 31, so a 30-line tail drops one empty line
// and keeps 29 plus "last".
std::vector<std::string> numbered_blanks_then_last() {
  std::vector<std::string> v(29, "");
  v.push_back("last");
  return v;
}

// From 31 numbered lines only 2 to 31 stay, so the tail holds 30 lines. Trailing blanks, \r and
// Unicode blanks are cut, but leading blanks and a zero-width space stay. A line may span reads,
// and an unterminated last line is kept at a clean end. After a read error that partial line is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Lines, StderrTail,
    ::testing::Values(
        TailCase{"thirty_one_lines", numbered(1, 31, "\n"), false, as_tail(numbered(2, 31, ""))},
        TailCase{"trailing_blanks_and_cr", {"abc \t\r\n"}, false, {"abc"}},
        TailCase{"leading_blanks_stay", {"   x\n"}, false, {"   x"}},
        TailCase{
            "unicode_blanks_at_the_end", {"x\u00A0\u3000\n", "y\u200B\n"}, false, {"x", "y\u200B"}},
        TailCase{"empty_line_is_kept", {"\n", "z\n"}, false, {"", "z"}},
        TailCase{"empty_lines_count",
                 {std::string(30, '\n') + "last\n"},
                 false,
                 as_tail(numbered_blanks_then_last())},
        TailCase{"lone_cr_inside", {"a\rb\n"}, false, {"a\rb"}},
        TailCase{"invalid_utf8",
                 {"\xFF"
                  "A\n"},
                 false,
                 {"\uFFFDA"}},
        TailCase{"last_line_without_newline", {"one\nend"}, false, {"one", "end"}},
        TailCase{"lines_across_reads", {"par", "tial\nne", "xt\n"}, false, {"partial", "next"}},
        TailCase{"long_line", {std::string(20000, 'q') + "\n"}, false, {std::string(20000, 'q')}},
        TailCase{"read_error_drops_the_part_line", {"kept\npart"}, true, {"kept"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- starting ------------------------------------------------------------------

struct StartFailureCase {
  const char* name;
  std::function<void(testing::FakePlatform&)> arrange;
  const char* reason;
  const char* tried;  // the command named on standard error, if one was built
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

// start_core still returns success because the failure is reported from another thread. The test
// polls for "exit 1" and only then collects the captured stderr that thread wrote.
TEST_P(StartFailure, IsReportedOnItsOwnThreadAndStoresNothing) {
  FakeApp f;
  // A base value so every row has a command to try unless its arrange step replaces or clears it.
  f.platform.env_values["VELNOR_CORE"] = {State::set, "core"};
  GetParam().arrange(f.platform);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start_core(f.app));
  const bool ended = eventually([&] { return f.platform.called("exit 1"); });
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  // Dialog and stderr share this text. Only stderr carries the tried suffix, which is empty when
  // no command could be built.
  const std::string text = std::string("Velnor's core could not be started: ") + GetParam().reason;
  EXPECT_EQ(dialog_texts(f.platform), std::vector<std::string>{text});
  EXPECT_EQ(stderr_text, text + GetParam().tried + "\n");
  EXPECT_FALSE(*f.shell().core_input.lock());
  EXPECT_FALSE(*f.shell().core_process.lock());
  EXPECT_FALSE(f.platform.called("window.prepare")) << "the web engine starts only with a core";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, StartFailure,
    ::testing::Values(StartFailureCase{"empty_env",
                                       [](auto& p) {
                                         p.env_values["VELNOR_CORE"] = {State::set, " \t"};
                                       },
                                       "VELNOR_CORE is empty", ""},
                      StartFailureCase{"unknown_path",
                                       [](auto& p) {
                                         p.env_values.clear();
                                         p.resource_dir_error = "gone";
                                       },
                                       "unknown path", ""},
                      StartFailureCase{"spawn_error",
                                       [](auto& p) {
                                         // No spawner or spawn_error is set in this row, so the
                                         // fake's spawn fails with the OS error text below, and
                                         // the tried command includes the appended --core.
                                         p.env_values["VELNOR_CORE"] = {State::set, "core -v"};
                                       },
                                       "No such file or directory (os error 2)",
                                       " (tried: core -v --core)"},
                      StartFailureCase{"core_in_resource_dir",
                                       [](auto& p) {
                                         p.env_values.clear();
                                         // The space in the resource path makes the tried command
                                         // quote the whole program path, the same quoting
                                         // command_line_text applies to words a shell would split.
                                         p.resources = "/opt/my apps/velnor";
                                       },
                                       "No such file or directory (os error 2)",
                                       " (tried: '/opt/my apps/velnor/core/velnor-core' --core)"},
                      StartFailureCase{"program_not_found",
                                       [](auto& p) { p.spawn_error = "program not found"; },
                                       "program not found", " (tried: core --core)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The spawner returns a process and an error pipe but no output pipe. start_core must close that
// process rather than terminate it, store nothing and not prepare the window.
TEST(StartCore, ACoreWithoutAnOutputPipeIsClosedNotKilled) {
  FakeApp f;
  f.platform.env_values["VELNOR_CORE"] = {State::set, "core"};
  // Shared with the fake process so its closed and terminated flags can still be read after
  // start_core has dropped the process.
  auto record = std::make_shared<FakeChildProcess::Record>();
  f.platform.spawner = [&](const std::string&, const std::vector<std::string>&) {
    SpawnedProcess core;
    core.process = std::make_unique<FakeChildProcess>(record);
    core.error = std::make_unique<FakePipeReader>(std::vector<std::string>{});
    return Result<SpawnedProcess>(std::move(core));
  };
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start_core(f.app));
  const bool ended = eventually([&] { return f.platform.called("exit 1"); });
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's core could not be started: no pipe from the core"});
  EXPECT_EQ(stderr_text,
            "Velnor's core could not be started: no pipe from the core (tried: core --core)\n");
  EXPECT_TRUE(record->closed);
  EXPECT_FALSE(record->terminated);
  EXPECT_FALSE(*f.shell().core_process.lock());
  EXPECT_FALSE(f.platform.called("window.prepare"));
}

TEST(StartCore, StoresTheCoreAndRunsBothReaders) {
  FakeApp f;
  f.platform.env_values["VELNOR_CORE"] = {State::set, "my-core --verbose"};
  f.platform.arguments = {"velnor", "--hidden"};
  auto record = std::make_shared<FakeChildProcess::Record>();
  auto sink = std::make_shared<std::string>();
  LivePipe output, error;
  // LivePipe lets the test feed and end the core's output and error streams while the readers
  // started by start_core are running.
  f.platform.spawner = [&](const std::string&, const std::vector<std::string>&) {
    SpawnedProcess core;
    core.process = std::make_unique<FakeChildProcess>(record);
    core.input = std::make_unique<FakePipeWriter>(sink, std::make_shared<std::mutex>());
    core.output = output.reader();
    core.error = error.reader();
    return Result<SpawnedProcess>(std::move(core));
  };

  // The window is prepared right after the spawn, before any output. The spawn call shows each
  // argument in brackets, with --core after the configured --verbose.
  ASSERT_TRUE(start_core(f.app));
  // The web engine starts once the core runs, before the core has said anything.
  EXPECT_EQ(f.platform.calls(), (std::vector<std::string>{"spawn my-core [--verbose] [--core]",
                                                          "window.prepare main"}));
  EXPECT_TRUE(*f.shell().core_input.lock());
  EXPECT_TRUE(*f.shell().core_process.lock());

  // "still" has no newline, so it joins the tail only once the error stream ends, as in the
  // last_line_without_newline row.
  error.write("warming up\nstill");
  // The ready message's url opens the window, and its log value later becomes the Details of the
  // crash dialog.
  output.write(R"({"type":"ready","url":"http://127.0.0.1:4000/","log":"v9"})"
               "\n");
  // Hidden: `--hidden` was given and the tray is on.
  ASSERT_TRUE(eventually([&] {
    return f.platform.called("window.open main url=http://127.0.0.1:4000/ visible=0 on_top=0");
  }));

  error.end();
  ASSERT_TRUE(eventually([&] { return error.closed(); }));
  EXPECT_EQ(*f.shell().core_stderr_tail.lock(), (std::deque<std::string>{"warming up", "still"}));

  // An output pipe that ends outside a quit counts as an unexpected stop: one dialog with the
  // logged details, the process terminated, and a single exit request with code 1.
  output.end();
  ASSERT_TRUE(eventually([&] { return output.closed(); }));
  EXPECT_EQ(dialog_texts(f.platform),
            std::vector<std::string>{"Velnor stopped unexpectedly.\n\nDetails: v9"});
  EXPECT_TRUE(record->terminated);
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});
}

}  // namespace
}  // namespace velnor
