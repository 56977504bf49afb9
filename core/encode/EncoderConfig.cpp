#include "core/encode/EncoderConfig.hpp"

#include <algorithm>

namespace quillmoor {

EncoderConfig::EncoderConfig(std::int64_t width, std::int64_t height, std::int64_t fps, std::int64_t bitrate,
                             VideoCodec codec, Chroma chroma, std::int64_t maxInFlight,
                             std::optional<std::int64_t> maximumFrameQP, ColorSpace colorSpace)
    : width(width), height(height), fps(fps), bitrate(bitrate), codec(codec),
      chroma(supports(codec, chroma) ? chroma : bestChroma(codec, chroma)), colorSpace(colorSpace),
      maximumFrameQP(maximumFrameQP), maxInFlight(std::max<std::int64_t>(maxInFlight, 1)) {}

} // namespace quillmoor
