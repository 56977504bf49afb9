#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <memory>

struct AVBufferRef;

namespace quillmoor {

/// One compressed frame's bytes in a reference-counted FFmpeg buffer. The bytes are copied once: the decoder
/// reads whole words past the end of its input, which only FFmpeg's zeroed padding makes safe.
class PacketBuffer {
public:
    struct Created {
        /// 0, or a negative FFmpeg error code (no memory, or more bytes than a packet holds).
        std::int32_t status = 0;
        std::shared_ptr<const PacketBuffer> buffer;
    };

    static Created create(ByteView bytes);
    ~PacketBuffer();
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    /// A new reference to the buffer, for a packet.
    AVBufferRef* reference() const;
    std::size_t size() const { return size_; }

private:
    PacketBuffer(AVBufferRef* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    AVBufferRef* buffer_;
    std::size_t size_;
};

} // namespace quillmoor
