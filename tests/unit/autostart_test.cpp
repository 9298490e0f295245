/*
 * Tests apply_autostart and on_second_instance. apply_autostart reads the "autostart" flag from
 * the shared shell settings and brings the platform's autostart entry in line with it.
 * on_second_instance brings back the main window. Each ApplyCase sets the settings JSON, the
 * entry's starting state and the error that each fake autostart call returns. It then gives the
 * expected platform calls, the entry's final state and the exact text written to standard error. A
 * refused enable or disable is reported there with an "autostart: " prefix, and apply_autostart
 * still returns normally.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

// One row of the table-driven test; each optional error, when set, makes the matching fake call
// fail with that text.
struct ApplyCase {
  const char* name;
  const char* settings;
  bool entry;
  std::optional<std::string> query_error, enable_error, disable_error;
  std::vector<std::string> calls;
  bool entry_after;
  // The exact text expected on standard error, empty when nothing is refused.
  std::string stderr_text;
};

class ApplyAutostart : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyAutostart, BringsTheEntryInLineWithTheSetting) {
  const auto& c = GetParam();
  testing::FakeApp f;
  *f.shell().settings.lock() = nlohmann::json::parse(c.settings);
  f.autostart().entry = c.entry;
  f.autostart().query_error = c.query_error;
  f.autostart().enable_error = c.enable_error;
  f.autostart().disable_error = c.disable_error;
  ::testing::internal::CaptureStderr();
  apply_autostart(f.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
  EXPECT_EQ(f.platform.calls(), c.calls);
  EXPECT_EQ(f.autostart().entry, c.entry_after);
}

// Switching on calls enable straight away without asking first. Switching off asks is_enabled
// first and disables only when the answer is yes or unknown. A failed query is not reported on
// standard error.
const std::vector<std::string> ENABLE{"autostart.enable"};
const std::vector<std::string> QUERY{"autostart.is_enabled"};
const std::vector<std::string> QUERY_DISABLE{"autostart.is_enabled", "autostart.disable"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyAutostart,
    ::testing::Values(
        ApplyCase{"OnWithoutEntry", R"({"autostart":true})", false, {}, {}, {}, ENABLE, true, ""},
        // Enabling again is what switches an entry the user turned off back on.
        ApplyCase{"OnWithEntry", R"({"autostart":true})", true, {}, {}, {}, ENABLE, true, ""},
        ApplyCase{"OffWithoutEntryWritesNothing",
                  R"({"autostart":false})",
                  false,
                  {},
                  {},
                  {},
                  QUERY,
                  false,
                  ""},
        ApplyCase{
            "OffWithEntry", R"({"autostart":false})", true, {}, {}, {}, QUERY_DISABLE, false, ""},
        ApplyCase{
            "MissingMeansOff", R"({"tray":true})", true, {}, {}, {}, QUERY_DISABLE, false, ""},
        ApplyCase{"NotABooleanMeansOff",
                  R"({"autostart":"true"})",
                  true,
                  {},
                  {},
                  {},
                  QUERY_DISABLE,
                  false,
                  ""},
        ApplyCase{"SettingsNotAnObjectMeanOff", R"([true])", false, {}, {}, {}, QUERY, false, ""},
        ApplyCase{"UnknownStateIsRemoved",
                  R"({"autostart":false})",
                  false,
                  "no answer",
                  {},
                  {},
                  QUERY_DISABLE,
                  false,
                  ""},
        ApplyCase{"EnableRefused",
                  R"({"autostart":true})",
                  false,
                  {},
                  "both places refused",
                  {},
                  ENABLE,
                  false,
                  "autostart: both places refused\n"},
        ApplyCase{"DisableRefused",
                  R"({"autostart":false})",
                  true,
                  {},
                  {},
                  "cannot remove",
                  QUERY_DISABLE,
                  true,
                  "autostart: cannot remove\n"},
        ApplyCase{"DisableRefusedAfterUnknownState",
                  R"({"autostart":false})",
                  true,
                  "no answer",
                  {},
                  "cannot remove",
                  QUERY_DISABLE,
                  true,
                  "autostart: cannot remove\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyAutostart, TheSameSettingsAgainGiveTheSameResult) {
  testing::FakeApp f;
  *f.shell().settings.lock() = nlohmann::json::parse(R"({"type":"settings","autostart":true})");
  // Enable fails on every call, so each run reports once.
  f.autostart().enable_error = "refused";
  ::testing::internal::CaptureStderr();
  apply_autostart(f.app);
  // The same settings a second time repeat both the enable and the report; nothing is remembered
  // between runs.
  apply_autostart(f.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "autostart: refused\nautostart: refused\n");
  EXPECT_EQ(f.platform.calls(), (std::vector<std::string>{"autostart.enable", "autostart.enable"}));
}

TEST(SecondInstance, BringsTheHiddenMinimisedWindowBackWhateverTheArguments) {
  testing::FakeApp f;
  WindowSpec spec;
  spec.label = "main";
  spec.visible = false;
  ASSERT_TRUE(f.platform.open_window(spec));
  // The fake window is marked minimised directly, so the handler must both restore it and show it.
  f.platform.windows["main"].minimized = true;
  // Neither the arguments nor the working directory change the outcome; even a launch with
  // --hidden brings the window forward.
  on_second_instance(f.app, {"velnor", "--hidden"}, "/elsewhere");
  const auto& w = f.platform.windows["main"];
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
}

TEST(SecondInstance, BeforeTheWindowExistsNothingHappens) {
  testing::FakeApp f;
  // With no window labelled "main" open, the platform gets no calls and no window is created.
  on_second_instance(f.app, {"velnor"}, "/");
  EXPECT_TRUE(f.platform.calls().empty());
  EXPECT_TRUE(f.platform.windows.empty());
}

}  // namespace
}  // namespace velnor
