#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/base/VideoCodec.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// The decoder configuration records of the ISO media file format (avcC for H.264, hvcC for HEVC): the
/// parameter sets and the size of the length prefix in front of each NAL unit. Given to a decoder as its
/// extradata, they let it read length-prefixed frames as they arrive.
namespace ParameterSetRecord {

/// The picture a sequence parameter set describes, its cropping taken off.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

struct Built {
    /// 0, or a negative FFmpeg error code when the parameter sets cannot make a record.
    std::int32_t status = 0;
    Bytes record;
    /// What the first SPS says.
    PictureSize size;
};

/// The picture size of an SPS unit (its NAL header included); nothing when it does not read as one.
std::optional<PictureSize> pictureSize(VideoCodec codec, ByteView sps);

/// H.264 takes SPS and PPS units, HEVC VPS, SPS and PPS units (each kind at least once, nothing else); the
/// length size must be 1, 2 or 4 bytes.
Built make(VideoCodec codec, const std::vector<Bytes>& parameterSets, std::int32_t nalUnitLength);

} // namespace ParameterSetRecord

} // namespace quillmoor
