#include "protocol/wire/WireFormat.hpp"

#include "protocol/wire/ProtocolError.hpp"

#include <cstdlib>

namespace quillmoor::WireFormat {

std::array<std::uint8_t, headerSize> encodeHeader(MessageType type, MessageFlags flags, std::int64_t length) {
    if (length < 0 || length > maxPayload) std::abort(); // no producer comes near the ceiling
    auto n = static_cast<std::uint32_t>(length);
    return {rawValue(type),
            flags.rawValue,
            static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

std::optional<Header> decodeHeader(ByteView bytes) {
    if (bytes.size() < headerSize) return std::nullopt;
    auto type = messageTypeFromRaw(bytes[0]);
    if (!type) throw ProtocolError::unknownMessageType(bytes[0]);
    std::int64_t length = (std::int64_t{bytes[2]} << 24) | (std::int64_t{bytes[3]} << 16) |
                          (std::int64_t{bytes[4]} << 8) | std::int64_t{bytes[5]};
    if (length > maxPayload) throw ProtocolError::payloadTooLarge(length);
    return Header{*type, MessageFlags{bytes[1]}, length};
}

} // namespace quillmoor::WireFormat
