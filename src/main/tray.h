// The tray icon and its menu.
#pragma once

#include "platform/app.h"

namespace velnor {

void post_sync_tray(const App& app);
void sync_tray(const App& app);

}  // namespace velnor
