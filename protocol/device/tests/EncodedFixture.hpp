#pragma once

// Streams made in the test with FFmpeg's own encoders at their defaults (B-frames and all), so that the
// decoder meets what a stock encoder writes, not only what this project's encoder writes.

#include "protocol/messages/VideoFormat.hpp"

#include <string>
#include <vector>

namespace quillmoor::testing {

struct EncodedFixture {
    VideoFormat format;
    /// Length-prefixed frames in decoding order, with the presentation index of each.
    std::vector<Bytes> frames;
    std::vector<std::int64_t> pts;
};

/// `frameCount` frames of a moving gradient through `encoder` ("libx264", "libx265") in `pixelFormat`
/// ("yuv420p", "yuv422p10le"); throws when the encoder is missing or fails.
EncodedFixture encodeFixture(const std::string& encoder, const std::string& pixelFormat, int width, int height,
                             int frameCount);

} // namespace quillmoor::testing
