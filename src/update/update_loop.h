// Whether the shell updates itself, and the loop of update rounds.
#pragma once

#include "platform/app.h"

namespace velnor {

void start_updates(const App& app);

}  // namespace velnor
