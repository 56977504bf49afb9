#pragma once

// The video profiles devices ask for in the engine's tests.
#include "protocol/video/VideoProfile.hpp"

#include <optional>

namespace quillmoor::testing {

inline const VideoProfile hevc422{VideoCodec::hevc, Chroma::yuv422_10, std::nullopt};
inline const VideoProfile hevc420{VideoCodec::hevc, Chroma::yuv420, std::nullopt};
inline const VideoProfile h264{VideoCodec::h264, Chroma::yuv420, std::nullopt};

} // namespace quillmoor::testing
