#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/SessionPurpose.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The device's answer to a challenge: a pairing with a one-time code or a resume with an issued key.
struct AuthResponse {
    enum class Mode { pair, resume };

    Mode mode = Mode::pair;
    /// The identifier the host issued (16 bytes); resume mode only.
    std::optional<Bytes> clientID;
    std::string clientName;
    /// The device's 32-byte proof.
    Bytes proof;
    /// Raw value of the session's purpose, under the JSON key "purpose"; may be left out.
    std::optional<std::string> purposeName;

    AuthResponse() = default;
    AuthResponse(Mode mode, std::optional<Bytes> clientID, std::string clientName, Bytes proof,
                 std::optional<SessionPurpose> purpose);

    /// `display` when no purpose was named; nothing for a name that is not a purpose.
    std::optional<SessionPurpose> purpose() const;

    Bytes encoded() const;
    /// Throws `JsonDecodeError`, also for a mode other than "pair" or "resume".
    static AuthResponse decode(ByteView payload);

    bool operator==(const AuthResponse&) const = default;
};

std::string_view rawValue(AuthResponse::Mode mode);
std::optional<AuthResponse::Mode> authModeFromRaw(std::string_view raw);

} // namespace quillmoor
