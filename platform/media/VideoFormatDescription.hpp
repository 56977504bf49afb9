#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/base/VideoCodec.hpp"
#include "platform/media/ParameterSetRecord.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillmoor {

/// What a decoder needs to know of a stream before its first frame: the codec and its configuration record
/// (parameter sets and NAL length size). Made only from parameter sets that the codec's decoder accepts.
class VideoFormatDescription {
public:
    struct Created {
        /// 0, or a negative FFmpeg error code.
        std::int32_t status = 0;
        std::shared_ptr<const VideoFormatDescription> description;
    };

    /// Checks the parameter sets by opening the codec's decoder on them, strict about errors.
    static Created create(VideoCodec codec, const std::vector<Bytes>& parameterSets, std::int32_t nalUnitLength);

    VideoCodec codec() const { return codec_; }
    /// The avcC or hvcC record, the decoder's extradata.
    const Bytes& configurationRecord() const { return record_; }
    /// The picture size its SPS gives.
    ParameterSetRecord::PictureSize pictureSize() const { return size_; }

private:
    VideoFormatDescription(VideoCodec codec, Bytes record, ParameterSetRecord::PictureSize size)
        : codec_(codec), record_(std::move(record)), size_(size) {}

    VideoCodec codec_;
    Bytes record_;
    ParameterSetRecord::PictureSize size_;
};

} // namespace quillmoor
