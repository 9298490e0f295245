#include "update/update_hooks.h"

#include "update/idle.h"
#include "update/update_loop.h"
#include "update/update_offer.h"

namespace velnor {

// Bundles the update functions into the shell's hooks. start uses start_updates with its default
// timings.
UpdateHooks update_hooks() {
  UpdateHooks hooks;
  hooks.start = [](const App& app) { start_updates(app); };
  hooks.idle_reply = accept_idle_reply;
  hooks.fatal_error = offer_update_or_quit;
  return hooks;
}

}  // namespace velnor
