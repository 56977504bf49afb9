#include "protocol/device/DecoderCapability.hpp"

#include "platform/media/DecompressionSession.hpp"
#include "protocol/device/DecoderError.hpp"
#include "protocol/device/SampleBufferFactory.hpp"

namespace quillmoor {

std::optional<bool> DecoderCapability::isHardwareAccelerated(const VideoFormat& format) {
    std::shared_ptr<const VideoFormatDescription> description;
    try {
        description = SampleBufferFactory::formatDescription(format);
    } catch (const DecoderError&) {
        return std::nullopt;
    }
    return isHardwareAccelerated(description);
}

std::optional<bool> DecoderCapability::isHardwareAccelerated(const std::shared_ptr<const VideoFormatDescription>& description) {
    auto created = DecompressionSession::create(description);
    if (created.status != 0 || !created.session) return std::nullopt;
    const bool answer = created.session->usingHardwareAcceleratedDecoder();
    created.session->invalidate();
    return answer;
}

} // namespace quillmoor
