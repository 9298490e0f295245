// Starting the core and keeping the tail of its standard error.
#pragma once

#include "platform/app.h"

namespace velnor {

// The setup hook: starts the core and its reader threads; success on every path.
Result<void> start_core(const App& app);

}  // namespace velnor
