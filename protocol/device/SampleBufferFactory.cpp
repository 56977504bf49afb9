#include "protocol/device/SampleBufferFactory.hpp"

#include "protocol/device/DecoderError.hpp"

#include <limits>

namespace quillmoor {

std::shared_ptr<const VideoFormatDescription> SampleBufferFactory::formatDescription(const VideoFormat& format) {
    // A size beyond 32 bits stands for no valid one; the platform refuses it with its own status.
    const auto nalLength = format.nalLengthSize >= std::numeric_limits<std::int32_t>::min() &&
                                   format.nalLengthSize <= std::numeric_limits<std::int32_t>::max()
                               ? std::int32_t(format.nalLengthSize)
                               : std::int32_t(0);
    auto created = VideoFormatDescription::create(format.codec, format.parameterSets, nalLength);
    if (created.status != 0 || !created.description) throw DecoderError::formatCreateFailed(created.status);
    return created.description;
}

std::shared_ptr<const DecoderSample> SampleBufferFactory::sampleBuffer(ByteView avcc,
                                                                       std::shared_ptr<const VideoFormatDescription> format,
                                                                       MediaTime pts) {
    auto block = PacketBuffer::create(avcc);
    if (block.status != 0 || !block.buffer) throw DecoderError::blockBufferFailed(block.status);
    auto sample = DecoderSample::create(std::move(block.buffer), std::move(format), pts);
    if (sample.status != 0 || !sample.sample) throw DecoderError::sampleBufferFailed(sample.status);
    return sample.sample;
}

} // namespace quillmoor
