#pragma once

#include <cstdint>

namespace quillmoor {

/// Reshapes captured YUV frames for encoders that want another layout: the samples keep their values, only
/// their arrangement (and, for 10-bit samples, their bit position) changes.
namespace EncoderInput {

/// NV12 → three planes (Y, Cb, Cr) at half width and height.
void nv12ToPlanar420(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma, int chromaStride,
                     int width, int height, std::uint8_t* y, int yStride, std::uint8_t* cb, int cbStride,
                     std::uint8_t* cr, int crStride);

/// P210 (16-bit samples, 10 bits in the upper bits; interleaved Cb/Cr at half width) → three 16-bit planes with
/// the 10 bits in the lower bits. Strides in bytes.
void p210ToPlanar422Low10(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma, int chromaStride,
                          int width, int height, std::uint8_t* y, int yStride, std::uint8_t* cb, int cbStride,
                          std::uint8_t* cr, int crStride);

/// P210 → Y210 (packed Y0 Cb Y1 Cr, 16-bit samples, 10 bits in the upper bits). Strides in bytes.
void p210ToPacked422(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma, int chromaStride,
                     int width, int height, std::uint8_t* packed, int packedStride);

} // namespace EncoderInput

} // namespace quillmoor
