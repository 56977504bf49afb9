#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/MessageFlags.hpp"
#include "protocol/wire/MessageType.hpp"

#include <array>
#include <optional>

namespace quillmoor::WireFormat {

inline constexpr std::size_t headerSize = 6;
/// The largest payload any frame may carry (64 MiB; exactly this much is allowed).
inline constexpr std::int64_t maxPayload = 67'108'864;

struct Header {
    MessageType type;
    MessageFlags flags;
    std::int64_t length;
};

/// The header of a frame. `length` must lie within 0 ... maxPayload: anything else is a programming error.
std::array<std::uint8_t, headerSize> encodeHeader(MessageType type, MessageFlags flags, std::int64_t length);

/// The header in the first six bytes; nothing when fewer are given. Throws `ProtocolError` for an unassigned
/// code or a length above `maxPayload`.
std::optional<Header> decodeHeader(ByteView bytes);

} // namespace quillmoor::WireFormat
