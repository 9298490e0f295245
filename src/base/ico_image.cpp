/*
 * Reads one image out of an ICO file and turns it into an RGBA image. load_icon ranks the
 * directory entries against the wanted size, decodes the winner as PNG when it starts with the PNG
 * signature and as a bottom-up bitmap otherwise, then stretches colour and mask to a square of
 * that size. Both decoders give 4-byte blue-green-red-alpha colour pixels and a mask whose first
 * three bytes per pixel are 0xFF where the pixel is transparent. icon_to_rgba then takes alpha
 * from the colour, or from the mask when no alpha byte is set.
 */
#include "base/ico_image.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/png_image.h"

namespace velnor {
namespace {

constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t ICON_DIR_SIZE = 6, ICON_ENTRY_SIZE = 16, BITMAP_INFO_SIZE = 40;
// No icon is larger; an image that claims more is refused before it is decoded.
constexpr uint32_t MAX_ICON_SIDE = 1024;

// Little-endian reads that fail past the end of the data.
struct Reader {
  std::span<const uint8_t> data;

  // Compares n with size minus offset, so a large offset plus n cannot wrap around.
  bool has(size_t offset, size_t n) const {
    return offset <= data.size() && n <= data.size() - offset;
  }
  uint32_t u16(size_t at) const { return data[at] | (data[at + 1] << 8); }
  uint32_t u32(size_t at) const { return u16(at) | (u16(at + 2) << 16); }
};

struct IconEntry {
  uint32_t size;  // width in pixels as the directory says
  uint32_t bit_count;
  size_t offset, length;
};

Result<IconEntry> best_entry(const Reader& r, uint32_t size) {
  if (!r.has(0, ICON_DIR_SIZE) || r.u16(0) != 0 || r.u16(2) != 1) return error("not an icon file");
  const uint32_t count = r.u16(4);
  std::optional<IconEntry> best;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = ICON_DIR_SIZE + i * ICON_ENTRY_SIZE;
    if (!r.has(at, ICON_ENTRY_SIZE)) return error("the icon directory is cut short");
    // Entry fields: width byte (0 means 256), bit count at 6, image length at 8, image offset at
    // 12.
    IconEntry e{r.data[at] == 0 ? 256u : r.data[at], r.u16(at + 6), r.u32(at + 12), r.u32(at + 8)};
    if (!r.has(e.offset, e.length)) return error("an icon image lies outside the file");
    // Nearest size first; on a tie the larger image (shrinking looks better),
    // then the deeper colour.
    auto rank = [size](const IconEntry& x) {
      // Example for size 32: entries 16 and 48 tie at distance 16 and 48 wins, since false sorts
      // before true; an entry of 24 beats both.
      return std::tuple(std::abs(int64_t{x.size} - size), x.size < size, -int64_t{x.bit_count});
    };
    if (!best || rank(e) < rank(*best)) best = e;
  }
  if (!best) return error("the icon has no images");
  return *best;
}

// Nearest-neighbour stretch of 32-bit pixels.
std::vector<uint8_t> stretch(const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                             uint32_t size) {
  if (w == size && h == size) return px;
  std::vector<uint8_t> out(size_t{size} * size * 4);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      std::memcpy(&out[(size_t{y} * size + x) * 4],
                  &px[(size_t{y} * h / size * w + size_t{x} * w / size) * 4], 4);
  return out;
}

IconBitmaps stretched(IconBitmaps icon, uint32_t size) {
  if (icon.colour) icon.colour = stretch(*icon.colour, icon.width, icon.height, size);
  icon.mask = stretch(icon.mask, icon.width, icon.height, size);
  icon.width = icon.height = size;
  return icon;
}

// The size a PNG declares in its first chunk, the header; none when it has none.
std::optional<std::pair<uint32_t, uint32_t>> png_declared_size(std::span<const uint8_t> png) {
  constexpr size_t HEADER_AT = sizeof PNG_SIGNATURE, WIDTH_AT = HEADER_AT + 8;
  // Needs 24 bytes: the 8-byte signature, the chunk length and type, then width and height; the
  // signature itself is checked by the caller.
  if (png.size() < WIDTH_AT + 8 || std::memcmp(&png[HEADER_AT + 4], "IHDR", 4) != 0)
    return std::nullopt;
  auto big_endian = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  return std::pair(big_endian(WIDTH_AT), big_endian(WIDTH_AT + 4));
}

Result<IconBitmaps> png_icon(std::span<const uint8_t> bytes) {
  // The decoder would allocate the whole declared image before it reads a row.
  auto size = png_declared_size(bytes);
  if (!size || size->first == 0 || size->second == 0 || size->first > MAX_ICON_SIDE ||
      size->second > MAX_ICON_SIDE)
    return error("unsupported icon image");
  auto image = decode_png(bytes);
  if (!image) return image.error();
  IconBitmaps icon{image->width, image->height, std::vector<uint8_t>(image->rgba), {}};
  icon.mask.resize(icon.colour->size());
  for (size_t i = 0; i < icon.colour->size(); i += 4) {
    // Swapping red and blue gives the same byte order as bitmap pixels, which icon_to_rgba swaps
    // back.
    std::swap((*icon.colour)[i], (*icon.colour)[i + 2]);
    // The mask marks the fully transparent pixels.
    std::memset(&icon.mask[i], (*icon.colour)[i + 3] == 0 ? 0xFF : 0x00, 3);
  }
  return icon;
}

// A device-independent bitmap: the colour (XOR) image, then the 1-bit AND
// mask, both bottom-up with rows padded to four bytes.
Result<IconBitmaps> bitmap_icon(const Reader& r) {
  if (!r.has(0, BITMAP_INFO_SIZE)) return error("the icon image header is cut short");
  // Header fields: its own size at 0, width at 4, height at 8, bits per pixel at 14, compression
  // at 16.
  const uint32_t header = r.u32(0), bits = r.u16(14), compression = r.u32(16);
  const int32_t signed_width = static_cast<int32_t>(r.u32(4)),
                signed_height = static_cast<int32_t>(r.u32(8));
  // The height counts the colour and the mask rows: under 2 leaves no pixel.
  if (header < BITMAP_INFO_SIZE || compression != 0 || signed_width <= 0 || signed_height < 2 ||
      signed_width > int32_t{MAX_ICON_SIDE} || signed_height > 2 * int32_t{MAX_ICON_SIDE})
    return error("unsupported icon image");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return error("unsupported icon image");
  // Example: a 32-pixel icon declares height 64, 32 colour rows plus 32 mask rows, so h is 32.
  const uint32_t w = static_cast<uint32_t>(signed_width),
                 h = static_cast<uint32_t>(signed_height) / 2;

  // The colours-used field at 32, or 2^bits when it is 0: a 4-bit image then has 16 entries of 4
  // bytes.
  const uint32_t palette_size = bits <= 8 ? (r.u32(32) ? r.u32(32) : 1u << bits) : 0;
  const size_t palette_at = header, xor_at = palette_at + size_t{palette_size} * 4;
  // Rows pad to whole 32-bit words: width 20 at 4 bits is 80 bits, so (80+31)/32*4 = 12 bytes; its
  // mask rows take 4.
  const size_t xor_stride = (size_t{w} * bits + 31) / 32 * 4,
               and_stride = (size_t{w} + 31) / 32 * 4;
  const size_t and_at = xor_at + xor_stride * h;
  // The palette lies between header and xor_at, so once xor_at is inside the data the palette is
  // too.
  if (!r.has(xor_at, xor_stride * h) || !r.has(and_at, and_stride * h))
    return error("the icon's bitmap cannot be read");

  IconBitmaps icon{w, h, std::nullopt, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so output row y reads stored row h-1-y.
    const size_t row = and_at + size_t{h - 1 - y} * and_stride;
    // Mask bits run from the high bit of each byte; a set bit marks a transparent pixel.
    for (uint32_t x = 0; x < w; ++x)
      if (r.data[row + x / 8] & (0x80 >> (x % 8)))
        std::memset(&icon.mask[(size_t{y} * w + x) * 4], 0xFF, 3);
  }
  if (bits == 1) return icon;  // monochrome: the system keeps no colour bitmap

  std::vector<uint8_t> colour(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const size_t row = xor_at + size_t{h - 1 - y} * xor_stride;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* out = &colour[(size_t{y} * w + x) * 4];
      if (bits == 32) {
        std::memcpy(out, &r.data[row + size_t{x} * 4], 4);
      } else if (bits == 24) {
        std::memcpy(out, &r.data[row + size_t{x} * 3], 3);  // no alpha: left 0
      } else {
        // Example at 4 bits: two pixels per byte, x 2 takes the high nibble (shift 4) and x 3 the
        // low one (shift 0).
        const uint32_t per_byte = 8 / bits, shift = (per_byte - 1 - x % per_byte) * bits;
        const uint32_t index = (r.data[row + x / per_byte] >> shift) & ((1u << bits) - 1);
        // The palette may hold fewer entries than the bits can index.
        if (index >= palette_size) return error("the icon's bitmap cannot be read");
        // Entries are blue, green, red and a reserved byte; alpha stays 0.
        std::memcpy(out, &r.data[palette_at + size_t{index} * 4], 3);
      }
    }
  }
  icon.colour = std::move(colour);
  return icon;
}

}  // namespace

Result<IconBitmaps> load_icon(std::span<const uint8_t> ico, uint32_t size) {
  const Reader file{ico};
  auto entry = best_entry(file, size);
  if (!entry) return entry.error();
  // best_entry checked this range, so the subspan stays inside the file.
  const auto image = ico.subspan(entry->offset, entry->length);
  const bool png = image.size() >= sizeof PNG_SIGNATURE &&
                   std::memcmp(image.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
  // The format is chosen by the image's leading bytes, not by the entry's bit count.
  auto icon = png ? png_icon(image) : bitmap_icon(Reader{image});
  if (!icon) return icon.error();
  return stretched(std::move(*icon), size);
}

Result<Image> icon_to_rgba(const IconBitmaps& icon) {
  if (!icon.colour) return error("monochrome icons are not supported");
  const size_t bytes = size_t{icon.width} * icon.height * 4;
  if (icon.colour->size() < bytes) return error("the icon's colour bitmap cannot be read");
  Image image{std::vector<uint8_t>(icon.colour->begin(), icon.colour->begin() + bytes), icon.width,
              icon.height};
  // If any alpha byte is nonzero the colour's alpha is kept; otherwise the mask decides, 255 where
  // its byte is 0.
  bool any_alpha = false;
  for (size_t i = 3; i < bytes && !any_alpha; i += 4) any_alpha = image.rgba[i] != 0;
  if (!any_alpha) {
    if (icon.mask.size() < bytes) return error("the icon's mask bitmap cannot be read");
    for (size_t i = 0; i < bytes; i += 4) image.rgba[i + 3] = icon.mask[i] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i < bytes; i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

}  // namespace velnor
