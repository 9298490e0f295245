/*
 * Tests the main window's functions against the fake platform, which keeps the state of each
 * window under its label and records each call as a string. open_main_window builds a WindowSpec
 * from the shell's settings, prepare_main_window hands the platform an equal spec without opening
 * it, show_main_window brings back an existing window, and handle_window_event acts only on close
 * requests, hiding the window when a tray exists and quitting otherwise.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "road_helpers.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using testing::calls_starting;
using testing::eventually;
using testing::FakeApp;

TEST(OpenMainWindow, BuildsTheWindowFromTheSettings) {
  FakeApp f;
  *f.shell().settings.lock() = {{"on_top", true}};
  // With false as its last argument, the window is built hidden.
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", false));
  const WindowSpec& spec = f.platform.windows["main"].spec;
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "http://127.0.0.1:4000/");
  EXPECT_EQ(spec.title, "Velnor");
  EXPECT_EQ(std::make_pair(spec.width, spec.height), std::make_pair(1200, 780));
  EXPECT_EQ(std::make_pair(spec.min_width, spec.min_height), std::make_pair(720, 480));
  EXPECT_EQ(spec.background, (Rgba{0x1B, 0x1A, 0x19, 255}));
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_FALSE(spec.visible);
}

TEST(PrepareMainWindow, PreparesTheWindowItWillOpenAndOpensNothing) {
  FakeApp f;
  // Preparing opens nothing, so main_window still finds no window.
  prepare_main_window(f.app);
  EXPECT_FALSE(main_window(f.app));
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", true));
  ASSERT_EQ(f.platform.prepared.size(), 1u);
  const WindowSpec& prepared = f.platform.prepared[0];
  const WindowSpec& opened = f.platform.windows["main"].spec;
  EXPECT_EQ(prepared.label, opened.label);
  EXPECT_EQ(std::make_pair(prepared.width, prepared.height),
            std::make_pair(opened.width, opened.height));
  EXPECT_EQ(prepared.background, opened.background);
  // The prepared spec matches the opened one in label, size and background, but carries no url.
  EXPECT_EQ(prepared.url, "");
}

TEST(ShowMainWindow, RestoresShowsAndFocusesAnExistingWindowOnly) {
  FakeApp f;
  show_main_window(f.app);
  // Without a window, show makes no platform calls at all.
  EXPECT_TRUE(f.platform.calls().empty());
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", false));
  f.platform.windows["main"].minimized = true;
  // Clears the open call so that only show's calls are compared.
  f.platform.clear_calls();
  show_main_window(f.app);
  // Order matters: the window is restored from minimized before it is shown and focused.
  EXPECT_EQ(f.platform.calls(),
            (std::vector<std::string>{"window.unminimize main", "window.show main",
                                      "window.focus main"}));
  const auto& w = f.platform.windows["main"];
  EXPECT_TRUE(w.visible && w.focused && !w.minimized);
}

TEST(WindowEvents, OnlyCloseRequestsDoAnything) {
  FakeApp f;
  // Every kind except close_requested, including destroyed.
  for (auto kind : {WindowEventKind::moved, WindowEventKind::resized, WindowEventKind::focused,
                    WindowEventKind::scale_changed, WindowEventKind::theme_changed,
                    WindowEventKind::file_drop, WindowEventKind::destroyed}) {
    WindowEvent event{kind};
    handle_window_event(f.app, "main", event);
    EXPECT_FALSE(event.close_prevented);
  }
  EXPECT_TRUE(f.platform.calls().empty());
  EXPECT_FALSE(f.shell().quit_requested);
}

TEST(WindowEvents, CloseWithATrayOnlyHides) {
  FakeApp f;
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", true));
  TraySpec tray;
  tray.id = "velnor";
  // A tray now exists, so closing only hides the window.
  ASSERT_TRUE(f.platform.build_tray(tray));
  WindowEvent close{WindowEventKind::close_requested};
  handle_window_event(f.app, "main", close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(f.platform.windows["main"].visible);
  EXPECT_FALSE(f.shell().quit_requested);
}

TEST(WindowEvents, CloseWithoutATrayQuits) {
  FakeApp f;
  auto core = f.attach_core();
  // The core is marked as exited before the quit begins.
  core->exited = true;
  ASSERT_TRUE(open_main_window(f.app, "http://127.0.0.1:4000/", true));
  WindowEvent close{WindowEventKind::close_requested};
  handle_window_event(f.app, "main", close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_TRUE(f.shell().quit_requested);
  // The exit request is awaited with eventually instead of being checked at once.
  ASSERT_TRUE(eventually([&] { return f.platform.called("exit 0"); }));
  // Quitting also tells the core to quit, as one line on its input.
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n");
  EXPECT_EQ(calls_starting(f.platform, "window.hide"),
            std::vector<std::string>{"window.hide main"});
}

}  // namespace
}  // namespace velnor
