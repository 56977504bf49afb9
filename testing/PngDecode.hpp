#pragma once

// Reads a PNG back with libpng (which checks its checksums), as straight RGBA.

#include <png.h>

#include <cstdint>
#include <vector>

namespace quillmoor::testing {

/// The pixels, or nothing when the data is no valid PNG.
inline std::vector<std::uint8_t> decodePng(const std::vector<std::uint8_t>& png, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

} // namespace quillmoor::testing
