/*
 * Picks the tray's meeting item text; both tray sync calls do nothing.
 */
#include "main/tray.h"

namespace velnor {

std::string meeting_item_text(bool recording) {
  return recording ? "Stop meeting" : "Start meeting";
}

void post_sync_tray(const App&) {}
void sync_tray(const App&) {}

}  // namespace velnor
