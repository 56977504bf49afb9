#pragma once

#include <cstdint>
#include <stdexcept>

namespace quillmoor {

/// A framing error or a binary payload that does not decode.
class ProtocolError : public std::runtime_error {
public:
    enum class Kind { unknownMessageType, payloadTooLarge, truncated };

    static ProtocolError unknownMessageType(std::uint8_t code);
    static ProtocolError payloadTooLarge(std::int64_t length);
    static ProtocolError truncated();

    Kind kind() const { return kind_; }
    /// The received code for `unknownMessageType`, the announced length for `payloadTooLarge`, else 0.
    std::int64_t value() const { return value_; }

    bool operator==(const ProtocolError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    ProtocolError(Kind kind, std::int64_t value, const std::string& description);
    Kind kind_;
    std::int64_t value_;
};

} // namespace quillmoor
