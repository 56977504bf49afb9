#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>

namespace quillmoor::CursorImageMessage {

/// A cursor image (PNG) and the identifier the `CursorUpdate` values name it by.
struct Contents {
    std::uint32_t imageID = 0;
    Bytes png;
    bool operator==(const Contents&) const = default;
};

Bytes encode(std::uint32_t imageID, ByteView png);
/// Throws `ProtocolError::truncated` below 5 bytes: an identifier without an image is refused.
Contents decode(ByteView payload);

} // namespace quillmoor::CursorImageMessage
