/*
 * Loads the window icon from the embedded resource table: find the icon resource, take its image
 * at the requested size, then convert it to RGBA; a failure at any step gives none.
 */
#include "config/window_icon.h"

#include <utility>

namespace velnor {

std::optional<Image> load_window_icon(const EmbeddedTable& resources, uint32_t size) {
  const EmbeddedFile* ico = resources.find(WINDOW_ICON_RESOURCE);
  if (!ico) return std::nullopt;
  auto icon = load_icon(ico->bytes(), size);
  if (!icon) return std::nullopt;
  auto image = icon_to_rgba(*icon);
  if (!image) return std::nullopt;
  return std::move(*image);
}

std::optional<Image> load_default_window_icon() {
  return load_window_icon(generated::RESOURCE_FILES, SYSTEM_ICON_SIZE);
}

}  // namespace velnor
