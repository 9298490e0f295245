/*
 * Returns an empty list of built-in API scripts.
 */
#include "config/api_scripts.h"

namespace velnor {
std::vector<std::string> built_in_api_scripts() {
  return {};
}
}  // namespace velnor
