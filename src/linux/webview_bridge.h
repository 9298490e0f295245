// The command bridge of one web view: what the bridge script posts from any
// frame is handed up with the window's label, and the answer goes back to the
// frame. What a message may do is decided above the backend.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app.h"

namespace velnor {

// The script world in which the bridge script runs.
inline constexpr const char* BRIDGE_WORLD = "velnor-bridge";

// Connects the reply-capable message handler of `manager` to the pages'
// bridge handler.
void attach_command_bridge(const App& app, const std::string& label,
                           WebKitUserContentManager* manager, WebKitWebView* view);

}  // namespace velnor
