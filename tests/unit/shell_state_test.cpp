/*
 * Checks the shared shell state that FakeApp manages. It covers how setting_flag reads a boolean
 * from the stored settings JSON, what a new Shell holds, that the app accepts only one Shell, and
 * that a lock abandoned by an exception makes later reads throw. Each case writes JSON straight
 * into the settings guard and then reads flags through setting_flag, the same way the tray and
 * window code get them.
 */
#include "shell/shell_state.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace velnor {
namespace {

// One row per settings document: the raw JSON text, then the four flags setting_flag must return
// with the defaults used in the test body, where tray defaults to true and the others to false.
struct FlagCase {
  const char* settings;
  bool tray, on_top, start_hidden, autostart;
};

class SettingFlagTest : public ::testing::TestWithParam<FlagCase> {};

// A value counts only when it is a JSON boolean under the exact lowercase key inside an object.
// Strings, zero, null, other casing, arrays, numbers and bare strings all fall back to the
// default, while unknown keys such as type and other are ignored.
TEST_P(SettingFlagTest, ReadsBooleansAndFallsBackToDefaults) {
  testing::FakeApp f;
  const auto& c = GetParam();
  *f.shell().settings.lock() = nlohmann::json::parse(c.settings);
  EXPECT_EQ(setting_flag(f.app, "tray", true), c.tray);
  EXPECT_EQ(setting_flag(f.app, "on_top", false), c.on_top);
  EXPECT_EQ(setting_flag(f.app, "start_hidden", false), c.start_hidden);
  EXPECT_EQ(setting_flag(f.app, "autostart", false), c.autostart);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingFlagTest,
    ::testing::Values(FlagCase{"null", true, false, false, false},
                      FlagCase{R"({"tray":false})", false, false, false, false},
                      FlagCase{R"({"tray":"false"})", true, false, false, false},
                      FlagCase{R"({"tray":0})", true, false, false, false},
                      FlagCase{R"({"tray":null})", true, false, false, false},
                      FlagCase{R"({"Tray":false,"ON_TOP":true})", true, false, false, false},
                      FlagCase{R"([false,true])", true, false, false, false},
                      FlagCase{"42", true, false, false, false},
                      FlagCase{R"("tray")", true, false, false, false},
                      FlagCase{R"({"type":"settings","tray":false,"on_top":true,
                                  "start_hidden":true,"autostart":true,"other":1})",
                               false, true, true, true}));

TEST(ShellState, StartsEmpty) {
  testing::FakeApp f;
  Shell& s = f.shell();
  EXPECT_TRUE(s.settings.lock()->is_null());
  EXPECT_FALSE(*s.core_input.lock());
  EXPECT_FALSE(*s.core_process.lock());
  EXPECT_TRUE(s.core_stderr_tail.lock()->empty());
  EXPECT_TRUE(s.core_log.lock()->empty());
  EXPECT_FALSE(*s.meeting_item.lock());
  EXPECT_FALSE(*s.idle_request.lock());
  EXPECT_EQ(s.next_idle_id.load(), 0u);
  EXPECT_FALSE(s.recording || s.quitting || s.quit_requested);
}

// FakeApp already manages a Shell, so a second manage call must throw ProgrammingError rather than
// replace the one the app holds.
TEST(ShellState, ASecondShellIsRefused) {
  testing::FakeApp f;
  EXPECT_THROW(f.app.manage(std::make_shared<Shell>()), ProgrammingError);
}

// The guard is still held when the exception leaves the try block. Both later reads throw, so the
// failure persists after it is first reported.
TEST(ShellState, ALockLeftByAFailedThreadFailsForGood) {
  testing::FakeApp f;
  try {
    auto settings = f.shell().settings.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THROW(setting_flag(f.app, "tray", true), ProgrammingError);
  EXPECT_THROW(setting_flag(f.app, "tray", true), ProgrammingError);
}

}  // namespace
}  // namespace velnor
