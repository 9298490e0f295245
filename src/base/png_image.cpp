/*
 * Decodes a PNG through a gdk-pixbuf loader, adds an alpha channel, and copies the pixels row by
 * row into a tightly packed RGBA image.
 */
#include "base/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace velnor {

Result<Image> decode_png(std::span<const uint8_t> bytes) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    std::string text = err ? err->message : "no PNG loader";
    g_clear_error(&err);
    return error(text);
  }
  // close runs only after a successful write; it finishes the decode and reports incomplete data.
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
                       gdk_pixbuf_loader_close(loader, &err);
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    std::string text = err ? err->message : "not a PNG image";
    g_clear_error(&err);
    g_object_unref(loader);
    return error(text);
  }
  // The copy with alpha is a new pixbuf, separate from the loader's, so the loader can be released
  // right after.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (!rgba) return error("out of memory");

  Image image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  // Rows in the pixbuf may be padded past width * 4 bytes, so each row is copied on its own.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(size_t{image.width} * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + size_t{y} * image.width * 4, pixels + size_t{y} * stride,
                size_t{image.width} * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace velnor
