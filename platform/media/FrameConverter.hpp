#pragma once

#include "platform/media/PixelBuffer.hpp"

#include <cstdint>
#include <memory>

namespace quillmoor {

/// Turns captured BGRX pixels into frames for the encoder, scaling bilinearly when the sizes differ. Both YUV
/// formats are full range with BT.709 coefficients (the colour tags the encoder writes): NV12 at the source's
/// size by our own integer converter, everything else by libswscale with its colour details set explicitly
/// (its defaults are BT.601, limited range). One converter serves one source size and one destination. An odd
/// width's last chroma column is only exact on the integer path; encoders refuse odd widths anyway.
class FrameConverter {
public:
    /// Throws std::invalid_argument for a format that is not a YUV format or a size out of range.
    FrameConverter(int sourceWidth, int sourceHeight, std::uint32_t destinationFormat, int destinationWidth,
                   int destinationHeight);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    int sourceWidth() const;
    int sourceHeight() const;
    std::uint32_t destinationFormat() const;
    int destinationWidth() const;
    int destinationHeight() const;

    /// `source` holds sourceHeight rows of sourceWidth BGRX pixels, `bytesPerRow` apart. `destination` must be
    /// of the converter's format and destination size (std::invalid_argument otherwise).
    void convert(const std::uint8_t* source, int bytesPerRow, PixelBuffer& destination);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace quillmoor
