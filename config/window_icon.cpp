/*
 * Reports no default window icon: the loader returns an empty optional.
 */
#include "config/window_icon.h"

namespace velnor {
std::optional<Image> load_default_window_icon() {
  return std::nullopt;
}
}  // namespace velnor
