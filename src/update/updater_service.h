// The updater service: release manifest, signed download and installer.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

Service updater_service(std::string public_key);

}  // namespace velnor
