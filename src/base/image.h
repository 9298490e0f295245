// Colours and images as plain pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// RGBA pixels, rows top to bottom.
struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

}  // namespace velnor
