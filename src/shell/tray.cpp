/*
 * Builds and removes the tray icon and its four-entry menu to follow the `tray` setting, which
 * counts as on when unset. post_sync_tray lets any thread queue a single sync_tray on the main
 * thread, and watch_tray_hosts runs it again when tray hosts change, but only after the first
 * sync. The meeting item's handle is kept in the shared state so status handling can retitle it,
 * and it is cleared when the tray is removed. Menu and icon events show the main window, toggle
 * the meeting through the core, or quit.
 */
#include "shell/tray.h"

#include <cstdio>

#include "config/app_context.h"
#include "shell/core_link.h"
#include "shell/main_window.h"
#include "shell/quit.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

Result<void> build_tray(const App& app) {
  Platform& platform = app.platform();
  Shell& shell = shell_state(app);
  const bool recording = shell.recording;

  auto open = platform.create_menu_item("open", "Open Velnor", true);
  if (!open) return open.error();
  auto meeting = platform.create_menu_item("meeting", meeting_item_text(recording), true);
  if (!meeting) return meeting.error();
  auto quit = platform.create_menu_item("quit", "Quit", true);
  if (!quit) return quit.error();
  auto separator = platform.create_separator();
  if (!separator) return separator.error();
  // Any failed step returns its error before the handle is stored, so the stored meeting item
  // stays as it was.
  auto menu = platform.create_menu({*open, *meeting, *separator, *quit});
  if (!menu) return menu.error();

  *shell.meeting_item.lock() = *meeting;
  // A `status` handled since `recording` was read above retitled the item
  // stored before, not this one: title this one by the state now.
  if (const bool now = shell.recording; now != recording)
    (void)platform.set_menu_item_text(*meeting, meeting_item_text(now));

  TraySpec spec;
  spec.id = TRAY_ID;
  spec.tooltip = TRAY_TOOLTIP;
  spec.menu = *menu;
  // A left click does not open the menu; on_tray_icon_event shows the main window for it instead.
  spec.menu_on_left_click = false;
  spec.on_menu = on_tray_menu_event;
  spec.on_icon = on_tray_icon_event;
  spec.icon = app.context().default_window_icon;
  return platform.build_tray(spec);
}

}  // namespace

std::string meeting_item_text(bool recording) {
  return recording ? "Stop meeting" : "Start meeting";
}

void post_sync_tray(const App& app) {
  // One waiting sync is enough, as it reads the settings when it runs: a
  // flood of settings does not pile up work for the main thread.
  Shell& shell = shell_state(app);
  // exchange returns the old flag, so only the first caller since the last run posts.
  if (shell.tray_sync_posted.exchange(true)) return;
  // The flag is cleared before the sync runs, so settings that arrive during it post a fresh one;
  // a refused post resets it too, or no later sync could ever be posted.
  if (!app.platform().post([app] {
        shell_state(app).tray_sync_posted = false;
        sync_tray(app);
      }))
    shell.tray_sync_posted = false;
}

void sync_tray(const App& app) {
  // Set first, so the host watcher starts following even when the build below fails.
  shell_state(app).tray_synced = true;
  const bool wanted = setting_flag(app, "tray", true);
  const bool present = app.platform().tray_exists(TRAY_ID);
  if (wanted && !present) {
    // With no tray the main window is the only way in, so it is shown when building fails.
    if (auto built = build_tray(app); !built) {
      std::fprintf(stderr, "tray: %s\n", built.error().text.c_str());
      show_main_window(app);
    }
  } else if (!wanted && present) {
    // The meeting handle is dropped along with the tray, so no retitle reaches a removed item.
    app.platform().remove_tray(TRAY_ID);
    *shell_state(app).meeting_item.lock() = nullptr;
  }
}

void watch_tray_hosts(const App& app) {
  app.platform().on_tray_hosts_changed([app] {
    if (shell_state(app).tray_synced) sync_tray(app);
  });
}

void on_tray_menu_event(const App& app, const std::string& item_id) {
  if (item_id == "open")
    show_main_window(app);
  else if (item_id == "meeting")
    send_to_core_in_background(app, toggle_meeting_call());
  else if (item_id == "quit")
    request_quit(app);
}

// Only a released left click opens the window; presses, other buttons and other kinds of event do
// nothing.
void on_tray_icon_event(const App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
      event.state == TrayIconEvent::State::released)
    show_main_window(app);
}

}  // namespace velnor
