#include "platform/base/VideoCodec.hpp"

#include "platform/base/FourCC.hpp"

namespace quillmoor {
namespace {
constexpr std::array<Chroma, 2> hevcChroma{Chroma::yuv422_10, Chroma::yuv420};
constexpr std::array<Chroma, 1> h264Chroma{Chroma::yuv420};
} // namespace

std::string_view rawValue(VideoCodec codec) { return codec == VideoCodec::hevc ? "hvc1" : "avc1"; }

std::optional<VideoCodec> videoCodecFromRaw(std::string_view raw) {
    for (VideoCodec codec : allVideoCodecs)
        if (rawValue(codec) == raw) return codec;
    return std::nullopt;
}

std::string_view description(VideoCodec codec) { return codec == VideoCodec::hevc ? "HEVC" : "H.264"; }

std::uint32_t codecType(VideoCodec codec) { return codec == VideoCodec::hevc ? fourCC("hvc1") : fourCC("avc1"); }

std::span<const Chroma> supportedChroma(VideoCodec codec) {
    if (codec == VideoCodec::hevc) return hevcChroma;
    return h264Chroma;
}

bool supports(VideoCodec codec, Chroma chroma) {
    for (Chroma c : supportedChroma(codec))
        if (c == chroma) return true;
    return false;
}

Chroma bestChroma(VideoCodec codec, Chroma ceiling) {
    for (Chroma c : supportedChroma(codec))
        if (rank(c) <= rank(ceiling)) return c;
    return Chroma::yuv420;
}

ProfileLevel profileLevel(VideoCodec codec, Chroma chroma) {
    if (codec == VideoCodec::h264) return ProfileLevel::h264High;
    return chroma == Chroma::yuv422_10 ? ProfileLevel::hevcMain42210 : ProfileLevel::hevcMain;
}

} // namespace quillmoor
