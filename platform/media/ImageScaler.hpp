#pragma once

#include <cstdint>
#include <vector>

namespace quillmoor::ImageScaler {

/// 32-bit pixels (rows packed) resampled to another size with a box filter, which keeps text legible when
/// shrinking; the pixels themselves, moved, when the size is already right. An empty result when either size is
/// not positive or the pixel count does not match.
std::vector<std::uint8_t> scale32(std::vector<std::uint8_t> pixels, int width, int height, int toWidth,
                                  int toHeight);

} // namespace quillmoor::ImageScaler
