#include "protocol/device/SampleBufferFactory.hpp"

#include "protocol/device/DecoderError.hpp"

#include "platform/media/AnnexB.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <limits>

namespace quillmoor {
namespace {

bool isParameterSet(VideoCodec codec, ByteView unit) {
    const int type = AnnexB::nalType(codec, unit);
    if (codec == VideoCodec::h264) return type == AnnexB::h264Sps || type == AnnexB::h264Pps;
    return type == AnnexB::hevcVps || type == AnnexB::hevcSps || type == AnnexB::hevcPps;
}

} // namespace

std::shared_ptr<const VideoFormatDescription> SampleBufferFactory::formatDescription(const VideoFormat& format) {
    // A size beyond 32 bits stands for no valid one; the platform refuses it with its own status.
    const auto nalLength = format.nalLengthSize >= std::numeric_limits<std::int32_t>::min() &&
                                   format.nalLengthSize <= std::numeric_limits<std::int32_t>::max()
                               ? std::int32_t(format.nalLengthSize)
                               : std::int32_t(0);
    auto created = VideoFormatDescription::create(format.codec, format.parameterSets, nalLength);
    if (created.status != 0 || !created.description) throw DecoderError::formatCreateFailed(created.status);
    // A few bytes of parameter sets can ask for a picture that costs seconds and hundreds of megabytes.
    const auto size = created.description->pictureSize();
    if (size.width != format.pixelWidth || size.height != format.pixelHeight || size.width > largestSide ||
        size.height > largestSide)
        throw DecoderError::formatCreateFailed(AVERROR_INVALIDDATA);
    return created.description;
}

std::optional<Bytes> SampleBufferFactory::withoutStrayParameterSets(ByteView avcc, const VideoFormat& format) {
    const auto lengthSize = static_cast<std::size_t>(format.nalLengthSize);
    const auto isFormats = [&](ByteView unit) {
        return std::any_of(format.parameterSets.begin(), format.parameterSets.end(), [&](const Bytes& set) {
            return std::equal(set.begin(), set.end(), unit.begin(), unit.end());
        });
    };
    std::vector<ByteView> kept;
    bool stray = false;
    for (std::size_t at = 0; at < avcc.size();) {
        if (avcc.size() - at < lengthSize) return std::nullopt; // the decoder reports a frame cut short
        std::size_t length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i) length = (length << 8) | avcc[at + i];
        if (avcc.size() - at - lengthSize < length) return std::nullopt;
        const ByteView unit = avcc.subspan(at + lengthSize, length);
        if (isParameterSet(format.codec, unit) && !isFormats(unit))
            stray = true;
        else
            kept.push_back(avcc.subspan(at, lengthSize + length));
        at += lengthSize + length;
    }
    if (!stray) return std::nullopt;
    Bytes frame;
    for (const ByteView unit : kept) frame.insert(frame.end(), unit.begin(), unit.end());
    return frame;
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
