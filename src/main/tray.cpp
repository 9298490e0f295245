#include "main/tray.h"

namespace velnor {

void post_sync_tray(const App&) {}
void sync_tray(const App&) {}

}  // namespace velnor
