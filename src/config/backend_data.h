// What the backend gets of the configuration: the identifier, the window icon
// and the pages' content, with the command bridge's messages sent to the
// shell's own handling of them.
#pragma once

#include "config/app_context.h"
#include "platform/app.h"

namespace velnor {

BackendData backend_data(const AppContext& context);

// Builds the application from `builder` with the configuration: the handle
// holds it whole, and the backend gets its data.
Result<App> build_app(Builder builder, Platform& platform, AppContext context);

}  // namespace velnor
