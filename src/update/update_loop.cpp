#include "update/update_loop.h"

namespace velnor {

void start_updates(const App&) {}

}  // namespace velnor
