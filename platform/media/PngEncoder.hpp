#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// PNG files of straight (not premultiplied) RGBA pixels, made with libpng at a fast zlib level: cursor images
/// are small and made while the pointer moves.
namespace PngEncoder {

/// `rgba` holds width × height pixels, 4 bytes each, rows packed. Nothing for an empty image, a pixel count
/// that does not match, or a libpng failure.
std::optional<std::vector<std::uint8_t>> encodeRGBA(const std::vector<std::uint8_t>& rgba, int width, int height);

/// An opaque RGB PNG of BGRX pixels (4 bytes each, the fourth ignored, rows packed), made while an agent waits
/// for it: the rows deflated at the fastest level, in stripes on the shared worker pool. Nothing under the same
/// conditions as `encodeRGBA`.
std::optional<std::vector<std::uint8_t>> encodeBGRX(const std::vector<std::uint8_t>& bgrx, int width, int height);

} // namespace PngEncoder

} // namespace quillmoor
