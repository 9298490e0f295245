// Feeds: the input as the executable's icon resource (an ICO file, its
// images stored as bitmaps or as PNG) to load_icon at the system icon size,
// then to icon_to_rgba. Under libFuzzer a custom mutator mends the CRC of
// every PNG chunk after each mutation, so that changed PNG headers reach the
// decoder instead of failing their checksum.
// Asserts: a loaded icon is exactly size x size, with colour and mask
// bitmaps of that size; it converts to RGBA of that size unless it is
// monochrome, which is refused. The malloc limit and the time-out of the
// fuzzing run make any large allocation or slow decoding on the way a fault.
#include <cstring>

#include "config/window_icon.h"
#include "fuzz_target.h"

using namespace velnor;

#ifdef VELNOR_LIBFUZZER
#include <zlib.h>

namespace {

constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Calls `png` with each PNG image that the icon directory points at.
template <class Byte, class Visit>
void for_each_png(Byte* data, size_t size, Visit png) {
  if (size < 6) return;
  const uint32_t count = le(data + 4, 2);
  for (uint32_t i = 0; i < count && 6 + (i + 1) * 16 <= size; ++i) {
    const uint8_t* entry = data + 6 + i * 16;
    const size_t length = le(entry + 8, 4), offset = le(entry + 12, 4);
    if (offset > size || length > size - offset || length < sizeof PNG_SIGNATURE) continue;
    if (std::memcmp(data + offset, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0)
      png(data + offset, length);
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Chunks: length (big-endian), type, data, CRC-32 of type and data.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int) {
  size = LLVMFuzzerMutate(data, size, max_size);
  for_each_png(data, size, [](uint8_t* png, size_t length) {
    for (size_t at = sizeof PNG_SIGNATURE; at + 12 <= length;) {
      const uint32_t chunk = be32(png + at);
      if (chunk > length - at - 12) break;
      const uint32_t crc = static_cast<uint32_t>(crc32(0, png + at + 4, chunk + 4));
      for (int i = 0; i < 4; ++i)
        png[at + 8 + chunk + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
      at += 12 + size_t{chunk};
    }
  });
  return size;
}
#endif

FUZZ_TARGET(window_icon) {
  auto icon = load_icon(data, SYSTEM_ICON_SIZE);
  if (!icon) return;
  const size_t bytes = size_t{SYSTEM_ICON_SIZE} * SYSTEM_ICON_SIZE * 4;
  FUZZ_CHECK(icon->width == SYSTEM_ICON_SIZE && icon->height == SYSTEM_ICON_SIZE);
  FUZZ_CHECK(icon->mask.size() == bytes);
  FUZZ_CHECK(!icon->colour || icon->colour->size() == bytes);
  auto image = icon_to_rgba(*icon);
  FUZZ_CHECK(image.has_value() == icon->colour.has_value());
  if (image)
    FUZZ_CHECK(image->width == SYSTEM_ICON_SIZE && image->height == SYSTEM_ICON_SIZE &&
               image->rgba.size() == bytes);
}
