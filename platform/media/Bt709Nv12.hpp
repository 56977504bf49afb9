#pragma once

#include <cstdint>

namespace quillmoor {

/// BGRX → NV12 (full range, BT.709) in fixed point. Odd edges repeat the last column or row for chroma.
void bgrxToNv12Bt709(const std::uint8_t* source, int sourceBytesPerRow, int width, int height, std::uint8_t* luma,
                     int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow);

} // namespace quillmoor
