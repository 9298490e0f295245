#include "platform/gtk_platform.h"

namespace velnor {

Service single_instance_service(SecondInstanceCallback) {
  return Service{"single-instance", [](const App&) { return ok(); }};
}

}  // namespace velnor
