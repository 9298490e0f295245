// The CSS that gives a window its background colour.
#pragma once

#include <string>

#include "platform/platform.h"

namespace velnor {

// "window { background-color: rgba(R,G,B,A); }", the same in every locale.
std::string window_background_css(const Rgba& colour);

}  // namespace velnor
