#pragma once

#include "platform/base/Bytes.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// The host's verdict on a device's answer.
struct AuthResult {
    bool accepted = false;
    /// Why the device was refused; absent when accepted.
    std::optional<std::string> reason;
    /// After a successful pairing: the device's new identifier (16 bytes) and key (32 bytes).
    std::optional<Bytes> issuedClientID;
    std::optional<Bytes> issuedKey;

    static AuthResult refused(std::string reason) { return {false, std::move(reason), std::nullopt, std::nullopt}; }

    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static AuthResult decode(ByteView payload);

    bool operator==(const AuthResult&) const = default;
};

} // namespace quillmoor
