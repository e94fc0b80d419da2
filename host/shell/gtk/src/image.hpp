// RGBA pixels to GdkPixbuf and PNG.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/result.hpp"

namespace parlix::shell::gtk {

// A new pixbuf holding a copy of the pixels; null when the sizes do not match the data.
GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                            std::uint32_t height);
Result<void> write_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height, const std::filesystem::path& path);

}  // namespace parlix::shell::gtk
