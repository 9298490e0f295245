/*
 * Checks that each update state, once given to report_update_state, reaches the core's input as
 * exactly one JSON line: call "update", then the state object with only that state's members, keys
 * in alphabetical order. It also checks that a report made before a core is attached is dropped
 * rather than held until one appears. The second test also checks that current_version reads
 * "0.1.0" from the fake app.
 */
#include "update/update_state.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace velnor {
namespace {

// Pairs a built state with the exact line expected on the core's input, without its trailing
// newline.
struct StateCase {
  nlohmann::json state;
  const char* line;
};

TEST(UpdateState, EveryStateGoesOutWithExactlyItsMembersInKeyOrder) {
  // The expected lines show progress 105 passing through unchanged, so neither the builder nor the
  // report clamps it to 100. In the error message the newline and quotes are escaped while the
  // non-ASCII letter stays raw UTF-8.
  const StateCase cases[] = {
      {update_state::off("0.1.0"),
       R"({"call":"update","state":{"current":"0.1.0","message":"a development build does not update itself","state":"off"}})"},
      {update_state::current("0.1.0"),
       R"({"call":"update","state":{"current":"0.1.0","state":"current"}})"},
      {update_state::checking("0.1.0"),
       R"({"call":"update","state":{"current":"0.1.0","state":"checking"}})"},
      {update_state::downloading("0.1.0", "0.2.0", 105),
       R"({"call":"update","state":{"current":"0.1.0","progress":105,"state":"downloading","version":"0.2.0"}})"},
      {update_state::ready("0.1.0", "0.2.0-rc.1"),
       R"({"call":"update","state":{"current":"0.1.0","state":"ready","version":"0.2.0-rc.1"}})"},
      {update_state::installing("0.1.0", "0.2.0"),
       R"({"call":"update","state":{"current":"0.1.0","state":"installing","version":"0.2.0"}})"},
      {update_state::error("0.1.0", "line one\nline \"two\" ü"),
       R"({"call":"update","state":{"current":"0.1.0","message":"line one\nline \"two\" ü","state":"error"}})"},
  };
  for (const auto& c : cases) {
    // A fresh app per case, so core_input holds only this case's line.
    testing::FakeApp f;
    f.attach_core();
    report_update_state(f.app, c.state);
    EXPECT_EQ(f.core_input(), std::string(c.line) + "\n");
  }
}

TEST(UpdateState, ReportsCarryThePackageVersionAndAreLostWithoutALink) {
  testing::FakeApp f;
  EXPECT_EQ(current_version(f.app), "0.1.0");
  report_update_state(f.app, update_state::checking(current_version(f.app)));  // no pipe: nothing
  f.attach_core();
  EXPECT_EQ(f.core_input(), "");
}

}  // namespace
}  // namespace velnor
