#include "protocol/wire/ProtocolError.hpp"

#include <string>

namespace quillmoor {

ProtocolError::ProtocolError(Kind kind, std::int64_t value, const std::string& description)
    : std::runtime_error(description), kind_(kind), value_(value) {}

ProtocolError ProtocolError::unknownMessageType(std::uint8_t code) {
    return {Kind::unknownMessageType, code, "unknown message type " + std::to_string(code)};
}

ProtocolError ProtocolError::payloadTooLarge(std::int64_t length) {
    return {Kind::payloadTooLarge, length, "payload too large: " + std::to_string(length) + " bytes"};
}

ProtocolError ProtocolError::truncated() { return {Kind::truncated, 0, "truncated message"}; }

} // namespace quillmoor
