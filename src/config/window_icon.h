// The default window icon, read from the executable's own icon resource.
#pragma once

#include <cstdint>
#include <optional>

#include "base/embedded.h"
#include "base/ico_image.h"
#include "base/image.h"

namespace velnor {

inline constexpr uint32_t SYSTEM_ICON_SIZE = 32;              // the desktop's large icon, in pixels
inline constexpr const char* WINDOW_ICON_RESOURCE = "32512";  // icon group id of the executable

// The icon of resource WINDOW_ICON_RESOURCE at `size`; none on any failure.
std::optional<Image> load_window_icon(const EmbeddedTable& resources, uint32_t size);

// The executable's own icon at the system icon size.
std::optional<Image> load_default_window_icon();

}  // namespace velnor
