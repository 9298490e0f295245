/*
 * A setup hook that starts nothing here and always reports success.
 */
#include "main/core_process.h"

namespace velnor {

Result<void> start_core(const App&) {
  return ok();
}

}  // namespace velnor
