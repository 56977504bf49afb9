#include "protocol/device/LocalDecoder.hpp"

#include "platform/media/DecompressionSession.hpp"
#include "protocol/device/DecoderCapability.hpp"

#include <algorithm>

namespace quillmoor {

std::vector<VideoProfile> LocalDecoder::profiles() {
    return {
        {VideoCodec::hevc, Chroma::yuv422_10, std::nullopt},
        {VideoCodec::hevc, Chroma::yuv420, DecompressionSession::hardwareDecodeSupported(VideoCodec::hevc)},
        {VideoCodec::h264, Chroma::yuv420, DecompressionSession::hardwareDecodeSupported(VideoCodec::h264)},
    };
}

std::optional<std::vector<VideoProfile>> LocalDecoder::refine(std::vector<VideoProfile> profiles, const VideoFormat& format) {
    const auto answer = DecoderCapability::isHardwareAccelerated(format);
    if (!answer) return std::nullopt;
    const auto match = std::find_if(profiles.begin(), profiles.end(), [&](const VideoProfile& profile) {
        return profile.codec == format.codec && profile.chroma == format.chroma;
    });
    if (match == profiles.end() || match->hardwareDecode == answer) return std::nullopt;
    match->hardwareDecode = answer;
    return profiles;
}

} // namespace quillmoor
