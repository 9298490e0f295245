// ICO files: the image that best fits a size, as the system would hand it out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace velnor {

// One icon as the system hands it out: 32-bit pixels, rows from top to
// bottom. A monochrome icon has no colour bitmap.
struct IconBitmaps {
  uint32_t width = 0, height = 0;
  std::optional<std::vector<uint8_t>> colour;  // blue, green, red, alpha
  std::vector<uint8_t> mask;                   // first byte 0: opaque
};

// Loads the image of an ICO file that best fits `size` and stretches it to
// size x size. PNG images come with a mask made from their alpha; 1-bit
// images are monochrome.
Result<IconBitmaps> load_icon(std::span<const uint8_t> ico, uint32_t size);

// The icon as RGBA: monochrome icons are refused, a colour bitmap whose every
// alpha byte is 0 takes its transparency from the mask, and blue-green-red-
// alpha becomes red-green-blue-alpha.
Result<Image> icon_to_rgba(const IconBitmaps& icon);

}  // namespace velnor
