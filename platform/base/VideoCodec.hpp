#pragma once

#include "platform/base/Chroma.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace quillmoor {

enum class VideoCodec { hevc, h264 };

inline constexpr std::array<VideoCodec, 2> allVideoCodecs{VideoCodec::hevc, VideoCodec::h264};

/// The encoder profile a codec is run at for a chroma (levels are always chosen automatically).
enum class ProfileLevel { h264High, hevcMain42210, hevcMain };

std::string_view rawValue(VideoCodec codec);
std::optional<VideoCodec> videoCodecFromRaw(std::string_view raw);
std::string_view description(VideoCodec codec);
/// The four-character media codec type ('hvc1' or 'avc1').
std::uint32_t codecType(VideoCodec codec);
/// The chroma formats the codec carries, best first.
std::span<const Chroma> supportedChroma(VideoCodec codec);
bool supports(VideoCodec codec, Chroma chroma);
/// The best chroma of the codec that does not rank above `ceiling`; `yuv420` when none.
Chroma bestChroma(VideoCodec codec, Chroma ceiling);
ProfileLevel profileLevel(VideoCodec codec, Chroma chroma);

} // namespace quillmoor
