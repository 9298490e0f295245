/*
 * Tests the single-line form of fatal messages on standard error, and that it is written before
 * the dialog appears. one_line escapes anything that could break or steer a terminal line, and
 * command_line_text quotes words for a shell. show_error_and_quit and offer_update_or_quit are
 * watched through DialogWatch, which reads the captured stderr from inside the fake platform's
 * dialog hook.
 */
#include "shell/fatal_line.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fake/fake_platform.h"
#include "fake/fake_updater.h"
#include "shell/quit.h"
#include "update/update_offer.h"

namespace velnor {
namespace {

using namespace std::string_literals;

TEST(OneLine, EscapesWhatWouldBreakOrSteerTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Velnor's core gave no address for its window.",
       "Velnor's core gave no address for its window."},
      {"Velnor's core did not start.\n\nfirst\n  last",
       "Velnor's core did not start.\\n\\nfirst\\n  last"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"C:\\core\\n", "C:\\\\core\\\\n"},  // a backslash cannot pass for an escape
      {"\x1b[31mred\x7f\0"s, "\\x1B[31mred\\x7F\\x00"},
      {"nel\u0085csi\u009bls\u2028ps\u2029", "nel\\u{85}csi\\u{9B}ls\\u{2028}ps\\u{2029}"},
      {"\xff"
       "caf\u00e9 \u00a0\u65e5",
       "\uFFFD"
       "caf\u00e9 \u00a0\u65e5"},
      {"", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text), line) << text;
}

TEST(CommandLineText, QuotesOnlyWordsAShellWouldSplitOrRead) {
  EXPECT_EQ(command_line_text("/opt/velnor/core/velnor-core", {"--core"}),
            "/opt/velnor/core/velnor-core --core");
  // Only the path with a space, the word with an apostrophe and the empty word are quoted. An
  // apostrophe inside quotes is written as '\''.
  EXPECT_EQ(command_line_text("/home/a b/core/velnor-core", {"it's", "", "--core"}),
            "'/home/a b/core/velnor-core' 'it'\\''s' '' --core");
}

// Standard error as written so far, read while the dialog is open.
struct DialogWatch {
  explicit DialogWatch(testing::FakePlatform& p) {
    ::testing::internal::CaptureStderr();
    // Runs when the fake shows a dialog, so at_first_dialog is exactly what stderr held at that
    // moment. Later dialogs are ignored.
    p.on_dialog = [this](const MessageDialogSpec&) {
      if (!capturing) return;
      at_first_dialog = ::testing::internal::GetCapturedStderr();
      capturing = false;
    };
  }
  // Ends the capture if no dialog ever appeared, so it is not left open after the test.
  ~DialogWatch() {
    if (capturing) (void)::testing::internal::GetCapturedStderr();
  }
  bool capturing = true;
  std::string at_first_dialog;
};

TEST(FatalLine, IsOnStandardErrorBeforeTheDialogShows) {
  testing::FakeApp f;
  f.attach_core();
  DialogWatch watch(f.platform);
  show_error_and_quit(f.app, "Velnor stopped unexpectedly.\n\nDetails: core 1.2");
  EXPECT_EQ(watch.at_first_dialog, "Velnor stopped unexpectedly.\\n\\nDetails: core 1.2\n");
  ASSERT_EQ(f.platform.dialogs.size(), 1u);
  // The dialog keeps real newlines; only the stderr line escapes them.
  EXPECT_EQ(f.platform.dialogs[0].text, "Velnor stopped unexpectedly.\n\nDetails: core 1.2");
}

TEST(FatalLine, NamesTheCommandTriedAfterTheUnchangedText) {
  testing::FakeApp f;
  DialogWatch watch(f.platform);
  show_error_and_quit(f.app, "Velnor's core could not be started: program not found",
                      "velnor-core --core");
  EXPECT_EQ(watch.at_first_dialog,
            "Velnor's core could not be started: program not found (tried: velnor-core --core)\n");
  // The tried command goes only to stderr; the dialog text stays as given.
  EXPECT_EQ(f.platform.dialogs.at(0).text, "Velnor's core could not be started: program not found");
}

TEST(FatalLine, TheUpdateOfferIsWrittenBeforeItShows) {
  testing::FakeApp f;
  f.attach_core();
  auto script = testing::install_fake_updater(f);
  script->offered = "0.2.0";
  DialogWatch watch(f.platform);
  offer_update_or_quit(f.app, "Velnor could not start: disk full", "core --core");
  // The offer text is part of the escaped line, and the tried suffix still comes last.
  EXPECT_EQ(watch.at_first_dialog,
            "Velnor could not start: disk full\\n\\nVelnor 0.2.0 is out and may fix this. Install "
            "it now? (tried: core --core)\n");
  // The fake dialog's answer leads to quitting, so exactly one exit request with code 1 is made.
  EXPECT_EQ(f.platform.exit_requests, std::vector<int>{1});  // "Quit"
}

}  // namespace
}  // namespace velnor
