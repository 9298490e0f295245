/*
 * Builds ICO files in memory and loads them through a one-entry EmbeddedTable under the name
 * "32512". Each file is a 6-byte header, one 16-byte directory entry per image, then the images,
 * each a bitmap header with a bottom-up colour bitmap and a 1-bit transparency mask. The tests
 * cover keeping alpha, taking transparency from the mask, palette images, refusing monochrome,
 * broken or missing resources, an oversized PNG, picking and stretching the nearest size, and the
 * executable's own embedded icon. put16 and put32 write little-endian values, bitmap_image builds
 * one image, ico wraps images in a directory, and load feeds the result to load_window_icon.
 */
#include "config/window_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace velnor {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian: 0x1234 pushes 0x34, then 0x12.
void put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A bitmap icon image: `colour` holds one value per pixel, rows top to bottom
// (0xAARRGGBB for 24 and 32 bits, a palette index otherwise); `transparent`
// marks the pixels whose mask bit is set.
Bytes bitmap_image(uint32_t w, uint32_t h, uint32_t bits, const std::vector<uint32_t>& colour,
                   const std::vector<bool>& transparent,
                   const std::vector<uint32_t>& palette = {}) {
  Bytes b;
  // The bitmap header: header size 40, the width, the height doubled because it counts both the
  // colour rows and the mask rows, one plane, and the bit count.
  put32(b, 40);
  put32(b, w);
  put32(b, h * 2);
  put16(b, 1);
  put16(b, bits);
  // Six more 32-bit fields follow, all zero except the fifth (index 4), the colours-used count,
  // which carries the palette size.
  for (int i = 0; i < 6; ++i) put32(b, i == 4 ? static_cast<uint32_t>(palette.size()) : 0);
  for (uint32_t p : palette) put32(b, p);
  // Rows are padded to whole 4-byte words. For example, width 2 at 4 bits gives (8+31)/32*4 = 4
  // bytes, and the mask of width 2 also gives 4 bytes.
  const size_t xor_stride = (w * bits + 31) / 32 * 4, and_stride = (w + 31) / 32 * 4;
  // y runs from h-1 down to 0, so the top row given in colour is written last, as bitmaps store
  // rows bottom-up.
  for (uint32_t y = h; y-- > 0;) {  // bottom-up
    Bytes row(xor_stride, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = colour[y * w + x];
      // memcpy copies the low bytes of v. On a little-endian host that puts 0xAARRGGBB in blue,
      // green, red, alpha order, which the loader must turn back into RGBA.
      if (bits >= 24)
        std::memcpy(&row[x * bits / 8], &v, bits / 8);
      else
        row[x * bits / 8] |= static_cast<uint8_t>(v << (8 - bits - (x * bits) % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (uint32_t y = h; y-- > 0;) {
    Bytes row(and_stride, 0);
    for (uint32_t x = 0; x < w; ++x)
      if (transparent[y * w + x]) row[x / 8] |= 0x80 >> (x % 8);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

struct Entry {
  uint32_t size, bits;
  Bytes image;
};

Bytes ico(const std::vector<Entry>& entries) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<uint32_t>(entries.size()));
  // The first image starts after the 6-byte header and 16 bytes per entry: 22 for one entry.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const auto& e : entries) {
    // A width or height byte of 0 stands for 256, since 256 does not fit in the byte.
    b.push_back(e.size >= 256 ? 0 : e.size);
    b.push_back(e.size >= 256 ? 0 : e.size);
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, e.bits);
    put32(b, static_cast<uint32_t>(e.image.size()));
    put32(b, offset);
    offset += static_cast<uint32_t>(e.image.size());
  }
  for (const auto& e : entries) b.insert(b.end(), e.image.begin(), e.image.end());
  return b;
}

std::optional<Image> load(const Bytes& file, uint32_t size) {
  const EmbeddedFile files[] = {{"32512", file.data(), file.size()}};
  return load_window_icon(EmbeddedTable{files, 1}, size);
}

// Every mask bit is set, yet the expected alpha values are 0xFF, 0x80, 0x00 and 0xFF, so the
// image's own alpha wins over the mask. Pixel 0xFF102030 becomes 10 20 30 FF.
TEST(WindowIcon, KeepsAnImagesOwnAlphaAndTurnsBgraIntoRgba) {
  const auto file = ico({{2, 32,
                          bitmap_image(2, 2, 32, {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0},
                                       {true, true, true, true})}});
  const auto icon = load(file, 2);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 2u);
  EXPECT_EQ(icon->rgba, (Bytes{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80,  //
                               0x70, 0x80, 0x90, 0x00, 0xA0, 0xB0, 0xC0, 0xFF}));
}

// All alpha bytes are zero here, so transparency comes from the mask: a set bit gives alpha 0 and
// a clear bit gives 0xFF, at both 32 and 24 bits.
TEST(WindowIcon, TakesTransparencyFromTheMaskWhenNoPixelHasAlpha) {
  for (uint32_t bits : {32u, 24u}) {
    const auto file =
        ico({{2, bits,
              bitmap_image(2, 2, bits, {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC},
                           {false, true, true, false})}});
    const auto icon = load(file, 2);
    ASSERT_TRUE(icon) << bits;
    EXPECT_EQ(icon->rgba, (Bytes{0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x00,  //
                                 0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB, 0xCC, 0xFF}))
        << bits;
  }
}

// Index 1 maps to 0x00FF8000, giving FF 80 00. The palette's zero alpha bytes do not make opaque
// pixels transparent, and only the masked third pixel gets alpha 0.
TEST(WindowIcon, ReadsPaletteImages) {
  const auto file = ico({{2, 4,
                          bitmap_image(2, 2, 4, {1, 0, 0, 1}, {false, false, true, false},
                                       {0x00000000, 0x00FF8000})}});
  const auto icon = load(file, 2);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba,
            (Bytes{0xFF, 0x80, 0x00, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0x00, 0xFF, 0x80, 0x00, 0xFF}));
}

// load_icon reads a 1-bit image but leaves colour empty. The refusal comes only from icon_to_rgba,
// with this text.
TEST(WindowIcon, RefusesMonochromeIcons) {
  const auto file = ico(
      {{2, 1, bitmap_image(2, 2, 1, {1, 0, 0, 1}, {false, false, false, false}, {0, 0x00FFFFFF})}});
  EXPECT_FALSE(load(file, 2));
  const auto bitmaps = load_icon(file, 2);
  ASSERT_TRUE(bitmaps);
  EXPECT_FALSE(bitmaps->colour);
  const auto refused = icon_to_rgba(*bitmaps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "monochrome icons are not supported");
}

TEST(WindowIcon, GivesNoIconForAMissingOrBrokenResource) {
  const auto good =
      ico({{2, 32, bitmap_image(2, 2, 32, {1, 2, 3, 4}, {false, false, false, false})}});
  // Only the name differs from a good resource, and an empty table likewise yields no icon.
  const EmbeddedFile other[] = {{"32513", good.data(), good.size()}};
  EXPECT_FALSE(load_window_icon(EmbeddedTable{other, 1}, 32));
  EXPECT_FALSE(load_window_icon(EmbeddedTable{}, 32));
  // For width 2 the mask row is 4 bytes, so dropping 3 bytes leaves the last mask row 1 byte long.
  const Bytes cut(good.begin(), good.end() - 3);  // the last mask row is short
  EXPECT_FALSE(load(cut, 2));
  // A valid header of type 1 that declares zero images.
  EXPECT_FALSE(load(Bytes{0, 0, 1, 0, 0, 0}, 2));  // no images
  // These bytes do not begin with the ICO header 0, 0, 1, 0.
  EXPECT_FALSE(load(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}, 2));
  // A height field of 1 is half a row: an image without pixels.
  Bytes no_rows = bitmap_image(2, 0, 32, {}, {});
  // Byte 8 is the bitmap's height field, after the 4-byte header size and the 4-byte width.
  no_rows[8] = 1;
  EXPECT_FALSE(load(ico({{2, 32, no_rows}}), 2));
  // A colour bitmap short of rows is refused at the conversion too.
  EXPECT_FALSE(icon_to_rgba(IconBitmaps{2, 2, Bytes(12, 0xFF), Bytes(16, 0)}));
}

// The decoder would allocate the whole image before reading a row: 3.6 GB for
// this 196-byte file.
TEST(WindowIcon, RefusesAPngThatClaimsMoreThanAnIconCanBeBeforeDecodingIt) {
  std::ifstream in(VELNOR_TEST_FIXTURES_DIR "/huge_icon.png", std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 24u);
  // The fixture is refused both whole and cut to 20 bytes, which ends inside the PNG header's
  // height field (bytes 20 to 23). The refusal must come before any decoding, and the entry is
  // declared as 256 pixels.
  for (const Bytes& image : {png, Bytes(png.begin(), png.begin() + 20)}) {
    const auto refused = load_icon(ico({{256, 32, image}}), 32);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "unsupported icon image");
  }
}

// Asked for 32, the 24 image is nearer (8 away) than 16 or 48 (16 away), so the first pixel is
// green. It is stretched to 32×32, while asking for 16 gives red.
TEST(WindowIcon, PicksTheNearestSizeAndStretchesItToTheAskedSize) {
  auto solid = [](uint32_t size, uint32_t argb) {
    return Entry{size, 32,
                 bitmap_image(size, size, 32, std::vector<uint32_t>(size * size, argb),
                              std::vector<bool>(size * size, false))};
  };
  const auto file = ico({solid(16, 0xFFFF0000), solid(24, 0xFF00FF00), solid(48, 0xFF0000FF)});
  const auto icon = load(file, 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->rgba.size(), 32u * 32 * 4);
  EXPECT_EQ(std::vector<uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4),
            (Bytes{0, 0xFF, 0, 0xFF}));
  EXPECT_EQ(load(file, 16)->rgba[0], 0xFF);  // the exact size wins
}

TEST(WindowIcon, TheExecutablesOwnIconLoadsAtTheSystemIconSize) {
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 × 32 pixels × 4 bytes.
  EXPECT_EQ(icon->rgba.size(), 4096u);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &icon->rgba[(y * 32 + x) * 4];
    return Bytes(p, p + 4);
  };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded corner
  // The blue of the artwork, as red-green-blue-alpha.
  const Bytes edge = pixel(4, 16);
  EXPECT_NEAR(edge[0], 0x2F, 8);
  EXPECT_NEAR(edge[1], 0x6F, 8);
  EXPECT_NEAR(edge[2], 0xEB, 8);
  EXPECT_EQ(edge[3], 0xFF);
}

// Reads the directory of the resource as built: the image count at bytes 4–5, and entries at 6 +
// 16·i with the width at +0 (0 meaning 256), the bit count at +6, the byte length at +8 and the
// offset at +12.
TEST(WindowIcon, TheResourceHoldsSixPngImagesFrom16To256Pixels) {
  const EmbeddedFile* file = generated::RESOURCE_FILES.find("32512");
  ASSERT_TRUE(file);
  const auto b = file->bytes();
  ASSERT_GE(b.size(), 6u + 6 * 16);
  EXPECT_EQ(b[4] | b[5] << 8, 6);
  auto u32 = [&](size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i < 6; ++i) {
    const size_t e = 6 + i * 16;
    sizes.push_back(b[e] == 0 ? 256 : b[e]);
    EXPECT_EQ(b[e + 6] | b[e + 7] << 8, 32) << i;  // bits per pixel
    const uint32_t offset = u32(e + 12);
    ASSERT_LE(size_t{offset} + u32(e + 8), b.size());
    // A PNG signature has "PNG" in its bytes 1 to 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[offset + 1]), 3), "PNG") << i;
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace velnor
