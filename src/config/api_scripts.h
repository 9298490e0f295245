// The scripts that give every page of the shell's windows its API object,
// window.__VELNOR__, and the bridge that carries its calls to native code.
#pragma once

#include <string>
#include <vector>

namespace velnor {

// In order: the core API (creates the object with the shell's command groups),
// then the autostart, dialog and updater APIs, each of which does nothing when
// the object is missing.
std::vector<std::string> built_in_api_scripts();

// The bridge, run in a script world of its own in every frame; it posts to the
// reply-capable message handler named BRIDGE_HANDLER.
std::string bridge_script();
inline constexpr const char* BRIDGE_HANDLER = "velnor";

}  // namespace velnor
