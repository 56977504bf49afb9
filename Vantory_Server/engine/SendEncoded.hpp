#pragma once

#include "protocol/transport/MessagePeer.hpp"

#include <exception>

namespace quillmoor {

/// Sends `value` encoded as the payload of a `type` message; a value that cannot be encoded sends nothing, and
/// the caller goes on as if it had been sent.
template <class Value>
void sendEncoded(MessagePeer& connection, MessageType type, const Value& value) {
    Bytes payload;
    try {
        payload = value.encoded();
    } catch (const std::exception&) {
        return;
    }
    connection.send(Message(type, std::move(payload)));
}

} // namespace quillmoor
