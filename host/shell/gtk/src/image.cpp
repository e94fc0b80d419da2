/*
 * Turns tightly packed 8-bit RGBA pixels into a GdkPixbuf, or saves them as a PNG file. write_png
 * depends on pixbuf_from_rgba's size check.
 */
#include "image.hpp"

#include "gobj.hpp"

namespace parlix::shell::gtk {

GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                            std::uint32_t height) {
  // For example, 2×3 pixels need exactly 24 bytes; a zero side or any other length gives null.
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  // The rowstride is width × 4 with no padding; the pixbuf keeps its own reference to the bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<void> write_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height, const std::filesystem::path& path) {
  // GRef adopts the new pixbuf, so it is released on every return.
  GRef<GdkPixbuf> pixbuf(pixbuf_from_rgba(rgba, width, height));
  if (!pixbuf) return fail("the icon's pixels do not match its size");
  GErrorBox error;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", error.out(), nullptr))
    return fail(error.message());
  return {};
}

}  // namespace parlix::shell::gtk
