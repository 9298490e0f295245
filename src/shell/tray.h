// The tray icon and its menu: built and removed to follow the setting `tray`,
// the meeting item titled by the recording state.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

inline constexpr const char* TRAY_ID = "velnor";
inline constexpr const char* TRAY_TOOLTIP = "Velnor";

// "Stop meeting" while recording, else "Start meeting".
std::string meeting_item_text(bool recording);

// Has the main thread run sync_tray; returns at once. Dropped once the event
// loop has ended, and when a sync is waiting already.
void post_sync_tray(const App& app);

// Main thread only: builds the tray when `tray` is on and there is none,
// removes it when `tray` is off and there is one.
void sync_tray(const App& app);

// Main thread: from now on a tray host that appears (a panel started after
// the program, or restarted) or the icon's host that goes away has sync_tray
// run again, once sync_tray has run for the first time; until then the tray
// follows no settings. An icon whose host went is gone, so the tray is then
// built again, or counts as absent as when no host was there at the start.
void watch_tray_hosts(const App& app);

// The handlers the tray calls on the main thread.
void on_tray_menu_event(const App& app, const std::string& item_id);
void on_tray_icon_event(const App& app, const TrayIconEvent& event);

}  // namespace velnor
