#include "platform/media/VideoFormatDescription.hpp"

#include "platform/media/DecoderContext.hpp"
#include "platform/media/ParameterSetRecord.hpp"

namespace quillmoor {

VideoFormatDescription::Created VideoFormatDescription::create(VideoCodec codec, const std::vector<Bytes>& parameterSets,
                                                               std::int32_t nalUnitLength) {
    auto built = ParameterSetRecord::make(codec, parameterSets, nalUnitLength);
    if (built.status != 0) return {built.status, nullptr};
    const auto checked = DecoderContext::open(codec, built.record, true);
    if (checked.status != 0) return {checked.status, nullptr};
    return {0, std::shared_ptr<const VideoFormatDescription>(new VideoFormatDescription(codec, std::move(built.record), built.size))};
}

} // namespace quillmoor
