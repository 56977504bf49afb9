#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/base/Chroma.hpp"
#include "platform/base/VideoCodec.hpp"
#include "protocol/video/VideoProfile.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <vector>

namespace quillmoor {

/// The stream's format, sent before the first frame of each encoder.
struct VideoFormat {
    VideoCodec codec = VideoCodec::h264;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    /// In the order the encoder's format description holds them.
    std::vector<Bytes> parameterSets;
    /// Size of the big-endian length prefix in front of each NAL unit of the frames.
    std::int64_t nalLengthSize = 0;
    Chroma chroma = Chroma::yuv420;
    bool hardwareEncoded = false;

    VideoProfile profile() const { return {codec, chroma, std::nullopt}; }

    Json toJson() const;
    static VideoFormat fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static VideoFormat decode(ByteView payload);

    bool operator==(const VideoFormat&) const = default;
};

} // namespace quillmoor
