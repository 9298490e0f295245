// Starting with the desktop session through an XDG autostart entry.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace velnor {

// The entry <app_name>.desktop that starts `executable` with the configured
// arguments: machine-wide in the first $XDG_CONFIG_DIRS directory (default
// /etc/xdg) + /autostart where that can be written, else in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). The directories
// are looked up on every call.
std::shared_ptr<AutostartManager> xdg_autostart(AutostartConfig config,
                                                Result<std::filesystem::path> executable);

}  // namespace velnor
