#pragma once

#include "platform/base/Bytes.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// The host's opening of the authentication exchange.
struct AuthChallenge {
    /// Fresh random bytes for this connection (32).
    Bytes nonce;
    /// Whether the host's pairing window is open.
    bool pairingOffered = false;
    /// The host's key fingerprint: 64 lower-case hex characters.
    std::string hostFingerprint;
    /// The host's proof that it knows the pairing code; present exactly when pairing is offered.
    std::optional<Bytes> hostPairingProof;

    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static AuthChallenge decode(ByteView payload);

    bool operator==(const AuthChallenge&) const = default;
};

} // namespace quillmoor
