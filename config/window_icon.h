// The default window icon, read from the executable's own icon resource.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace velnor {
std::optional<Image> load_default_window_icon();
}  // namespace velnor
