#pragma once

#include "platform/media/FfmpegPointers.hpp"

#include <cstdint>
#include <string_view>

namespace quillmoor {

/// One picture out of a decoder, in the decoder's own planar YUV layout (no conversion on the way out).
/// Owns the decoder's frame buffers, so it may be kept after the decoder is gone.
class DecodedImage {
public:
    struct Plane {
        const std::uint8_t* data = nullptr;
        int bytesPerRow = 0;
        int width = 0;
        int height = 0;
    };

    explicit DecodedImage(FramePtr frame) : frame_(std::move(frame)) {}

    int width() const { return frame_->width; }
    int height() const { return frame_->height; }
    /// FFmpeg's name of the layout, such as "yuv420p", "yuvj420p" (full range) or "yuv422p10le".
    std::string_view pixelFormatName() const;
    /// Bits per sample: 8, or 10 for samples stored in 16-bit little-endian words.
    int bitDepth() const;
    bool fullRange() const;
    int planeCount() const;
    /// Plane 0 is luma; width and height count samples.
    Plane plane(int index) const;
    /// One sample of a plane.
    int sample(int plane, int x, int y) const;

private:
    FramePtr frame_;
};

} // namespace quillmoor
