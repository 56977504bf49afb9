#include "platform/media/DecoderSample.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace quillmoor {

DecoderSample::Created DecoderSample::create(std::shared_ptr<const PacketBuffer> buffer,
                                             std::shared_ptr<const VideoFormatDescription> description, MediaTime pts) {
    if (!buffer || !description) return {AVERROR(EINVAL), nullptr};
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {AVERROR(ENOMEM), nullptr};
    packet->buf = buffer->reference();
    if (!packet->buf) return {AVERROR(ENOMEM), nullptr};
    packet->data = packet->buf->data;
    packet->size = int(buffer->size());
    return {0, std::shared_ptr<const DecoderSample>(new DecoderSample(std::move(packet), std::move(description), pts))};
}

PacketPtr DecoderSample::packet(std::int64_t tag) const {
    PacketPtr copy(av_packet_clone(packet_.get()));
    if (copy) copy->pts = tag;
    return copy;
}

} // namespace quillmoor
