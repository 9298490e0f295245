// The pages' command bridge above the backend: a message is read, judged by
// the grants for its frame's address and window, and dispatched to the
// command it names; every message gets one answer.
#pragma once

#include "platform/app.h"

namespace velnor {

void handle_bridge_message(const App& app, BridgeMessage message);

}  // namespace velnor
