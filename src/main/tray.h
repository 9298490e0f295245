// The tray icon and its menu.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

// "Stop meeting" while recording, else "Start meeting".
std::string meeting_item_text(bool recording);

void post_sync_tray(const App& app);
void sync_tray(const App& app);

}  // namespace velnor
