#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/MessageFlags.hpp"
#include "protocol/wire/MessageType.hpp"

namespace quillmoor {

/// One framed message as the rest of the system passes it around.
struct Message {
    MessageType type;
    MessageFlags flags;
    Bytes payload;

    Message(MessageType type, Bytes payload = {}, MessageFlags flags = {})
        : type(type), flags(flags), payload(std::move(payload)) {}

    /// The 6-byte header followed by the payload, allocated once at full size.
    Bytes encoded() const;
};

} // namespace quillmoor
