// PNG decoding for the icon loader (gdk-pixbuf), kept behind a plain interface.
#pragma once

#include <cstdint>
#include <span>

#include "base/image.h"
#include "base/result.h"

namespace velnor {

// The image as RGBA; images without alpha come out opaque.
Result<Image> decode_png(std::span<const uint8_t> bytes);

}  // namespace velnor
