// The command bridge of one web view: invocations posted by the bridge script
// from any frame are checked against that frame's own address and the
// window's label, run when allowed, and answered with their result or error.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app.h"

namespace velnor {

// The script world in which the bridge script runs.
inline constexpr const char* BRIDGE_WORLD = "velnor-bridge";

// Connects the reply-capable message handler of `manager` to the commands.
void attach_command_bridge(const App& app, const std::string& label,
                           WebKitUserContentManager* manager, WebKitWebView* view);

}  // namespace velnor
