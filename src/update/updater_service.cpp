#include "update/updater_service.h"

namespace velnor {

Service updater_service(std::string) {
  return Service{"updater", [](const App&) { return ok(); }};
}

}  // namespace velnor
