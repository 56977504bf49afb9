#pragma once

#include "platform/base/Chroma.hpp"
#include "platform/base/ColorSpace.hpp"
#include "platform/base/VideoCodec.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// What one encoder is built for.
struct EncoderConfig {
    /// Stores the values, with a chroma the codec can carry (its best one not above `chroma`) and a pipeline
    /// depth of at least 1.
    EncoderConfig(std::int64_t width, std::int64_t height, std::int64_t fps, std::int64_t bitrate, VideoCodec codec,
                  Chroma chroma, std::int64_t maxInFlight = 1, std::optional<std::int64_t> maximumFrameQP = std::nullopt,
                  ColorSpace colorSpace = ColorSpace::sRGB);

    /// Frame size in pixels; must fit a signed 32-bit integer.
    std::int64_t width;
    std::int64_t height;
    /// Expected frames per second.
    std::int64_t fps;
    /// Average bits per second.
    std::int64_t bitrate;
    VideoCodec codec;
    Chroma chroma;
    ColorSpace colorSpace;
    /// Ceiling of every frame's quantiser.
    std::optional<std::int64_t> maximumFrameQP;
    /// Initial pipeline depth.
    std::int64_t maxInFlight;

    bool operator==(const EncoderConfig&) const = default;
};

} // namespace quillmoor
