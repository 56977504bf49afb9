#include "platform/media/PacketBuffer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include <climits>
#include <cstring>

namespace quillmoor {

PacketBuffer::Created PacketBuffer::create(ByteView bytes) {
    if (bytes.size() > std::size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return {AVERROR(ERANGE), nullptr};
    AVBufferRef* buffer = av_buffer_alloc(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer) return {AVERROR(ENOMEM), nullptr};
    if (!bytes.empty()) std::memcpy(buffer->data, bytes.data(), bytes.size());
    std::memset(buffer->data + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return {0, std::shared_ptr<const PacketBuffer>(new PacketBuffer(buffer, bytes.size()))};
}

PacketBuffer::~PacketBuffer() { av_buffer_unref(&buffer_); }

AVBufferRef* PacketBuffer::reference() const { return av_buffer_ref(buffer_); }

} // namespace quillmoor
