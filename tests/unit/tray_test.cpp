/*
 * Drives the tray code against FakeApp's recording platform. sync_tray builds or removes the icon
 * to match the tray setting and titles the meeting item from the recording flag. A failed build
 * writes a 'tray:' line and brings the window back, and a tray host appearing or going away
 * re-runs the same logic. Most tests compare the platform's call log, so setup clears it to keep
 * only the calls under test. Menu and icon events are checked to act on exact ids and one click
 * shape. Closing the window is checked to hide it while a tray exists and to quit once none does.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/core_link.h"
#include "shell/main_window.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using testing::calls_starting;
using testing::eventually;
using testing::FakeApp;
using testing::run_and_wait_for_its_threads;

// Replaces the whole settings JSON under its lock, which is where sync_tray and the host handler
// read it.
void set_settings(FakeApp& f, const char* json) {
  *f.shell().settings.lock() = nlohmann::json::parse(json);
}

// The main window, opened hidden and minimised.
void open_hidden_window(FakeApp& f) {
  // Opens through the fake platform and then marks the window minimised directly, so
  // window_brought_back can see the show, unminimise and focus steps. Clearing the calls
  // afterwards keeps the open call out of later comparisons.
  WindowSpec spec;
  spec.label = "main";
  spec.visible = false;
  ASSERT_TRUE(f.platform.open_window(spec));
  f.platform.windows["main"].minimized = true;
  f.platform.clear_calls();
}

// True only when all three hold, so a show without an unminimise or a focus does not count as
// bringing the window back.
bool window_brought_back(FakeApp& f) {
  const auto& w = f.platform.windows["main"];
  return w.visible && !w.minimized && w.focused;
}

// What the tray menu reads, top to bottom; "---" is the separator.
std::vector<std::string> menu_texts(FakeApp& f) {
  // Reads the menu stored for the tray id with at(), so it throws when no tray was built.
  std::vector<std::string> texts;
  for (const auto& item : f.platform.trays.at("velnor").menu->items)
    texts.push_back(item->separator ? "---" : item->id + ":" + item->text);
  return texts;
}

struct SyncCase {
  const char* name;
  bool present;  // a tray built before
  const char* settings;
  std::vector<std::string> calls;
  bool present_after;
};

class SyncTray : public ::testing::TestWithParam<SyncCase> {};

// The handle is taken before the second sync so a kept tray can be checked to keep the same item.
// recording is set to true only after any first build: a kept item still reading 'Start meeting'
// shows sync_tray left it alone, while a fresh build reads 'Stop meeting'.
TEST_P(SyncTray, MakesTheIconMatchTheSetting) {
  const auto& c = GetParam();
  FakeApp f;
  if (c.present) {
    sync_tray(f.app);
    f.platform.clear_calls();
  }
  MenuItemHandle item_before = *f.shell().meeting_item.lock();
  f.shell().recording = true;  // a tray that stays is not retitled by sync_tray
  set_settings(f, c.settings);
  sync_tray(f.app);

  std::vector<std::string> tray_calls;
  // Only menu and tray calls are compared, so other platform calls made during the sync do not
  // affect the cases.
  for (const auto& call : f.platform.calls())
    if (call.rfind("menu.", 0) == 0 || call.rfind("tray.", 0) == 0) tray_calls.push_back(call);
  EXPECT_EQ(tray_calls, c.calls);
  EXPECT_EQ(f.platform.tray_exists("velnor"), c.present_after);
  MenuItemHandle item = *f.shell().meeting_item.lock();
  if (!c.present_after) {
    EXPECT_FALSE(item);
  } else if (c.present) {
    EXPECT_EQ(item, item_before);
    EXPECT_EQ(item->text, "Start meeting");
  } else {
    // A fresh build stores the second menu entry, the meeting item, as the handle.
    EXPECT_EQ(item, f.platform.trays.at("velnor").menu->items.at(1));
  }
}

// The expected build order is the three items, the separator, a menu of those four entries, then
// the tray. It reads 'Stop meeting' because each case sets recording before building.
const std::vector<std::string> BUILD{"menu.item open \"Open Velnor\"",
                                     "menu.item meeting \"Stop meeting\"",
                                     "menu.item quit \"Quit\"",
                                     "menu.separator",
                                     "menu.create 4",
                                     "tray.build velnor"};
const std::vector<std::string> NOTHING{};

// Only a tray value that is the JSON boolean false withholds or removes the icon. Null settings, a
// string, or a non-object all build it, matching setting_flag's default of true, and a wanted tray
// that already exists makes no calls.
INSTANTIATE_TEST_SUITE_P(
    States, SyncTray,
    ::testing::Values(
        SyncCase{"AbsentAndWanted", false, R"({"tray":true})", BUILD, true},
        SyncCase{"AbsentNoSettings", false, "null", BUILD, true},
        SyncCase{"AbsentTrayNotBoolean", false, R"({"tray":"false"})", BUILD, true},
        SyncCase{"AbsentSettingsNotObject", false, "[false]", BUILD, true},
        SyncCase{"AbsentAndUnwanted", false, R"({"tray":false})", NOTHING, false},
        SyncCase{"PresentAndUnwanted", true, R"({"tray":false})", {"tray.remove velnor"}, false},
        SyncCase{"PresentAndWanted", true, R"({"tray":true})", NOTHING, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayBuild, MenuTextsFollowTheRecordingState) {
  // A fresh FakeApp for each value, so the flag is set before the only build.
  for (bool recording : {false, true}) {
    FakeApp f;
    f.shell().recording = recording;
    sync_tray(f.app);
    EXPECT_EQ(menu_texts(f),
              (std::vector<std::string>{
                  "open:Open Velnor", recording ? "meeting:Stop meeting" : "meeting:Start meeting",
                  "---", "quit:Quit"}));
    for (const auto& item : f.platform.trays.at("velnor").menu->items) EXPECT_TRUE(item->enabled);
  }
}

TEST(TrayBuild, IconIsTheDefaultWindowIconWithTooltipAndRightClickMenu) {
  FakeApp f;
  // The first half only means something if the default icon is present.
  ASSERT_TRUE(f.app.context().default_window_icon);
  sync_tray(f.app);
  const TraySpec& spec = f.platform.trays.at("velnor");
  EXPECT_EQ(spec.id, "velnor");
  EXPECT_EQ(spec.tooltip, "Velnor");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_TRUE(spec.menu_on_right_click);
  EXPECT_EQ(spec.icon, f.app.context().default_window_icon);
  EXPECT_TRUE(spec.on_menu && spec.on_icon);

  // A context without the default icon still gets a tray with no icon and the same tooltip, and
  // nothing is written to stderr.
  FakeApp bare([](AppContext& c) { c.default_window_icon.reset(); });
  ::testing::internal::CaptureStderr();
  sync_tray(bare.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(bare.platform.trays.at("velnor").icon);
  EXPECT_EQ(bare.platform.trays.at("velnor").tooltip, "Velnor");
}

// The flag changed while no tray existed must still title the item when the tray is built again.
TEST(TrayBuild, RemovedAndBuiltAgainTitledByTheRecordingStateOfThen) {
  FakeApp f;
  sync_tray(f.app);
  set_settings(f, R"({"tray":false})");
  sync_tray(f.app);
  f.shell().recording = true;  // a status message while there is no tray
  set_settings(f, R"({"tray":true})");
  sync_tray(f.app);
  EXPECT_EQ(menu_texts(f)[1], "meeting:Stop meeting");
  EXPECT_EQ((*f.shell().meeting_item.lock())->text, "Stop meeting");
}

// The core's status handled while the main thread builds the menu: the loop
// stores the flag, finds the previous item (none here) and retitles that.
TEST(TrayBuild, AStatusDuringTheBuildStillTitlesTheNewItem) {
  // after_call flips the flag right after the menu is created and before the tray is built. The
  // item must end titled for the flipped value, so the title must follow the flag as it stands
  // after that point and not as it stood when the build began.
  for (bool recording : {false, true}) {
    FakeApp f;
    f.shell().recording = recording;
    f.platform.after_call = [&](const std::string& call) {
      if (call == "menu.create 4") f.shell().recording = !recording;
    };
    sync_tray(f.app);
    f.platform.after_call = nullptr;
    EXPECT_EQ((*f.shell().meeting_item.lock())->text, meeting_item_text(!recording));
    EXPECT_EQ(menu_texts(f)[1], "meeting:" + meeting_item_text(!recording));
  }
}

struct FailureCase {
  const char* name;
  bool item_fails;  // else the icon fails
  bool item_kept;
};

class TrayFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs once with a failing menu item and once with a failing tray build.
TEST_P(TrayFailure, WritesTheLineShowsTheWindowAndTriesAgainNextTime) {
  const auto& c = GetParam();
  FakeApp f;
  // A hidden, minimised window lets the test see that the failure brings it back.
  open_hidden_window(f);
  if (c.item_fails)
    f.platform.create_menu_item_error = "no menu today";
  else
    f.platform.build_tray_error = "no menu today";
  ::testing::internal::CaptureStderr();
  sync_tray(f.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tray: no menu today\n");
  EXPECT_TRUE(window_brought_back(f));
  EXPECT_FALSE(f.platform.tray_exists("velnor"));
  // A failing item leaves no stored handle, while a tray build that fails after the items were
  // made keeps the handle it made.
  EXPECT_EQ(bool(*f.shell().meeting_item.lock()), c.item_kept);

  // With both errors cleared, the next sync builds the tray, so a failure leaves nothing behind
  // that blocks a retry.
  f.platform.create_menu_item_error.reset();
  f.platform.build_tray_error.reset();
  sync_tray(f.app);
  EXPECT_TRUE(f.platform.tray_exists("velnor"));
}

INSTANTIATE_TEST_SUITE_P(Steps, TrayFailure,
                         ::testing::Values(FailureCase{"MenuItem", true, false},
                                           FailureCase{"TrayIcon", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayFailureAlone, WithoutAWindowOnlyTheLine) {
  FakeApp f;
  f.platform.build_tray_error = "no tray";
  ::testing::internal::CaptureStderr();
  sync_tray(f.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tray: no tray\n");
  // With no window open, the failure writes only the line and makes no window calls.
  EXPECT_TRUE(calls_starting(f.platform, "window.").empty());
}

TEST(PostSyncTray, RunsOnTheMainThreadAndIsDroppedOnceTheLoopEnded) {
  FakeApp f;
  // post_sync_tray goes through the platform's post, and with the loop running the sync has run by
  // the time the call returns, so the tray already exists.
  post_sync_tray(f.app);
  EXPECT_EQ(f.platform.calls().front(), "post");
  EXPECT_TRUE(f.platform.tray_exists("velnor"));

  FakeApp ended;
  // With the loop marked as ended, the post is still made but the sync never runs, so 'post' is
  // the only call.
  ended.platform.loop_running = false;
  post_sync_tray(ended.app);
  EXPECT_EQ(ended.platform.calls(), std::vector<std::string>{"post"});
}

// A tray host (a panel) that appears while the program runs.
struct HostCase {
  const char* name;
  bool synced;           // sync_tray had run before the host appeared
  bool failed;           // ... and its build found no host
  const char* before;    // settings when sync_tray ran
  const char* settings;  // when the host appears
  std::vector<std::string> calls;
  bool present_after;
};

class HostAppears : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAppears, BringsTheTrayInLineOnceItFollowsTheSettings) {
  const auto& c = GetParam();
  FakeApp f;
  // recording is set so that a tray the host handler builds must read 'Stop meeting'.
  f.shell().recording = true;
  watch_tray_hosts(f.app);
  // watch_tray_hosts registers the handler that the test later calls by hand to act as a host
  // appearing.
  ASSERT_TRUE(f.platform.tray_host_handler);
  open_hidden_window(f);
  set_settings(f, c.before);
  if (c.synced) {
    // A failed first build leaves the tray absent and shows the window. The error is then cleared
    // and the window hidden again, so the handler's own effect on the window can be checked.
    if (c.failed) f.platform.build_tray_error = "no StatusNotifierWatcher on the session bus";
    ::testing::internal::CaptureStderr();
    sync_tray(f.app);
    (void)::testing::internal::GetCapturedStderr();
    f.platform.build_tray_error.reset();
    f.platform.windows["main"].visible = false;
    f.platform.clear_calls();
  }
  set_settings(f, c.settings);

  ::testing::internal::CaptureStderr();
  f.platform.tray_host_handler();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.platform.calls(), c.calls);
  EXPECT_EQ(f.platform.tray_exists("velnor"), c.present_after);
  EXPECT_FALSE(f.platform.windows["main"].visible) << "the window stays as it was";
  if (c.present_after) {
    EXPECT_EQ((*f.shell().meeting_item.lock())->text, "Stop meeting");
    // Closing the window now only hides it.
    WindowEvent close{WindowEventKind::close_requested};
    handle_window_event(f.app, "main", close);
    EXPECT_FALSE(f.shell().quit_requested);
  }
}

// The handler builds only when a sync has already run, no tray exists, and the current settings
// want one. Before the first sync, with the setting off, or with an icon already present, it makes
// no calls and never shows the window.
INSTANTIATE_TEST_SUITE_P(
    Moments, HostAppears,
    ::testing::Values(
        // Before the core's settings the tray follows nothing: no icon yet.
        HostCase{"BeforeTheFirstSync", false, false, "null", "null", NOTHING, false},
        HostCase{"AfterABuildWithoutHost", true, true, "null", R"({"tray":true})", BUILD, true},
        HostCase{"TrayTurnedOffMeanwhile", true, true, "null", R"({"tray":false})", NOTHING, false},
        HostCase{"TrayOff", true, false, R"({"tray":false})", R"({"tray":false})", NOTHING, false},
        // The icon there already re-registers by itself; nothing is rebuilt.
        HostCase{"IconPresent", true, false, "null", R"({"tray":true})", NOTHING, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failed build writes its line again, so a host that keeps refusing is reported every time.
TEST(HostAppearsAgain, ABuildThatFailsAgainWritesTheLineAgain) {
  FakeApp f;
  watch_tray_hosts(f.app);
  f.platform.build_tray_error = "the StatusNotifierWatcher refused the item";
  ::testing::internal::CaptureStderr();
  sync_tray(f.app);
  f.platform.tray_host_handler();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tray: the StatusNotifierWatcher refused the item\n"
            "tray: the StatusNotifierWatcher refused the item\n");
  EXPECT_FALSE(f.platform.tray_exists("velnor"));
}

// The panel that shows the icon goes away while the program runs.
struct HostGoneCase {
  const char* name;
  const char* other_host;  // the build's error while no host is there, or none: another host
  const char* line;
  bool present_after;
};

class HostGoes : public ::testing::TestWithParam<HostGoneCase> {};

TEST_P(HostGoes, TheTrayCountsAsAbsentAsWithoutAHostAtTheStart) {
  const auto& c = GetParam();
  FakeApp f;
  // The core is marked as exited so that the quit triggered by closing can reach 'exit 0'.
  f.attach_core()->exited = true;
  watch_tray_hosts(f.app);
  open_hidden_window(f);
  sync_tray(f.app);
  // Set after the first build, so only the rebuild that losing the host triggers meets this error.
  // A null leaves the rebuild free to succeed.
  if (c.other_host) f.platform.build_tray_error = c.other_host;
  ::testing::internal::CaptureStderr();
  f.platform.lose_tray_host("velnor");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  EXPECT_EQ(f.platform.tray_exists("velnor"), c.present_after);
  // The window comes back exactly when the tray ends up absent.
  EXPECT_EQ(window_brought_back(f), !c.present_after) << "in reach without a tray";

  WindowEvent close{WindowEventKind::close_requested};
  handle_window_event(f.app, "main", close);
  EXPECT_EQ(f.shell().quit_requested, !c.present_after) << "closing quits without a tray";
  if (!c.present_after) {
    EXPECT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostGoes,
    ::testing::Values(HostGoneCase{"NoneLeft", "no StatusNotifierWatcher on the session bus",
                                   "tray: no StatusNotifierWatcher on the session bus\n", false},
                      // An XEmbed tray still there takes the icon, as at the start.
                      HostGoneCase{"AnotherTakesIt", nullptr, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayMenu, OpenShowsTheWindowAndDoesNothingWithoutOne) {
  FakeApp f;
  // Before any window exists, the open item makes no window calls.
  on_tray_menu_event(f.app, "open");
  EXPECT_TRUE(calls_starting(f.platform, "window.").empty());
  open_hidden_window(f);
  on_tray_menu_event(f.app, "open");
  EXPECT_TRUE(window_brought_back(f));
}

TEST(TrayMenu, MeetingSendsOneCallAndChangesNothingElse) {
  FakeApp f;
  f.attach_core();
  sync_tray(f.app);
  // What a click reaches: the handler registered with the tray. The main
  // thread hands the write to a thread of its own.
  f.platform.trays.at("velnor").on_menu(f.app, "meeting");
  EXPECT_TRUE(eventually([&] { return !f.core_input().empty(); }));
  EXPECT_EQ(f.core_input(), "{\"call\":\"toggle_meeting\"}\n");
  // The click changes neither the recording flag nor the item's title; only the call is sent.
  EXPECT_FALSE(f.shell().recording);
  EXPECT_EQ((*f.shell().meeting_item.lock())->text, "Start meeting");
}

// The call is dropped there and then, not kept for a core that starts later,
// and nothing else happens.
TEST(TrayMenu, MeetingWithoutACoreWritesNothing) {
  FakeApp f;
  ::testing::internal::CaptureStderr();
  // Waits until every thread the click started has ended, so any late write or log line would
  // already show. A core attached afterwards then receives only the new call.
  ASSERT_TRUE(run_and_wait_for_its_threads([&] { on_tray_menu_event(f.app, "meeting"); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(f.platform.calls().empty());
  EXPECT_FALSE(f.shell().recording);
  f.attach_core();
  send_to_core(f.app, quit_call());
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
}

TEST(TrayMenu, QuitRunsTheQuitOnce) {
  FakeApp f;
  f.attach_core()->exited = true;
  open_hidden_window(f);
  f.platform.windows["main"].visible = true;
  on_tray_menu_event(f.app, "quit");
  // The second quit must add no second hide and no second quit message, as the single expected
  // entries show.
  on_tray_menu_event(f.app, "quit");
  EXPECT_TRUE(f.shell().quit_requested);
  ASSERT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
  EXPECT_EQ(calls_starting(f.platform, "window.hide"),
            std::vector<std::string>{"window.hide main"});
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
}

TEST(TrayMenu, OtherIdsDoNothing) {
  FakeApp f;
  f.attach_core();
  open_hidden_window(f);
  // Ids match exactly: other casing, a trailing space, the separator, the tray id and the empty id
  // are all ignored.
  for (const char* id : {"", "Open", "MEETING", "quit ", "separator", "velnor"})
    on_tray_menu_event(f.app, id);
  EXPECT_TRUE(f.platform.calls().empty());
  EXPECT_EQ(f.core_input(), "");
  EXPECT_FALSE(f.shell().quit_requested);
}

TEST(TrayIcon, OnlyAReleasedLeftClickShowsTheWindow) {
  using E = TrayIconEvent;
  struct Case {
    E::Kind kind;
    E::Button button;
    E::State state;
    bool shows;
  };
  // Only a released left click shows the window. Presses, other buttons, double clicks and hover
  // events make no platform calls at all.
  for (const Case& c : {Case{E::Kind::click, E::Button::left, E::State::released, true},
                        Case{E::Kind::click, E::Button::left, E::State::pressed, false},
                        Case{E::Kind::click, E::Button::right, E::State::released, false},
                        Case{E::Kind::click, E::Button::right, E::State::pressed, false},
                        Case{E::Kind::click, E::Button::middle, E::State::released, false},
                        Case{E::Kind::double_click, E::Button::left, E::State::released, false},
                        Case{E::Kind::enter, E::Button::left, E::State::released, false},
                        Case{E::Kind::move, E::Button::left, E::State::released, false},
                        Case{E::Kind::leave, E::Button::left, E::State::released, false}}) {
    FakeApp f;
    open_hidden_window(f);
    on_tray_icon_event(f.app, E{c.kind, c.button, c.state, "velnor"});
    EXPECT_EQ(window_brought_back(f), c.shows)
        << int(c.kind) << " " << int(c.button) << " " << int(c.state);
    if (!c.shows) {
      EXPECT_TRUE(f.platform.calls().empty());
    }
  }
}

TEST(TrayAndWindow, ClosingHidesWhileTheTrayExistsAndQuitsOnceItIsGone) {
  FakeApp f;
  f.attach_core()->exited = true;
  open_hidden_window(f);
  f.platform.windows["main"].visible = true;
  sync_tray(f.app);
  WindowEvent close{WindowEventKind::close_requested};
  handle_window_event(f.app, "main", close);
  // While the tray exists, the close is prevented and the window only hidden.
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(f.platform.windows["main"].visible);
  EXPECT_FALSE(f.shell().quit_requested);

  set_settings(f, R"({"tray":false})");
  sync_tray(f.app);
  WindowEvent again{WindowEventKind::close_requested};
  // With the tray removed, the same request starts the quit, which reaches 'exit 0' because the
  // core is marked exited.
  handle_window_event(f.app, "main", again);
  EXPECT_TRUE(f.shell().quit_requested);
  EXPECT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
}

}  // namespace
}  // namespace velnor
