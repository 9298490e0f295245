// The updates as the shell reaches them: the hooks the assembly puts into the
// shell's state, so that the shell never includes the updates.
#pragma once

#include "shell/shell_state.h"

namespace velnor {

// Update rounds once the core is ready, the idle answer, and the offer of an
// update after a fatal core error.
UpdateHooks update_hooks();

}  // namespace velnor
