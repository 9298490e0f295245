/*
 * Supplies an autostart service whose setup does nothing and succeeds.
 */
#include "platform/gtk_platform.h"

namespace velnor {

Service autostart_service(AutostartConfig) {
  return Service{"autostart", [](const App&) { return ok(); }};
}

}  // namespace velnor
