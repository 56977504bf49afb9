#pragma once

#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/pairing/PairedClient.hpp"

#include <optional>
#include <string>

namespace quillmoor {

class ClientCredentials;
class PairedClients;

/// The decisions of the authentication exchange, for both ends. Keeps nothing between calls: the host's
/// state lives in `PairedClients`, the device's in `ClientCredentials`.
namespace Authenticator {

struct HostOutcome {
    /// The answer to send to the device.
    AuthResult result;
    /// The device that authenticated or was just paired; absent on refusal.
    std::optional<PairedClient> client;
    /// One line for the activity log; names a device only with control characters replaced.
    std::string note;
};

/// Host: the challenge for a new connection, with the host's pairing proof while the window is open.
/// Throws `CryptoError` when the secure random source cannot give a nonce.
AuthChallenge challenge(const std::string& fingerprint, PairedClients& pairing);

/// Host: judges a device's response to `challenge`. Never fails; every refusal is an outcome.
HostOutcome verify(const AuthResponse& response, const AuthChallenge& challenge, const std::string& fingerprint,
                   PairedClients& pairing);

/// Device: the answer to a challenge, pairing with `pairingCode` or, without one, resuming with the stored
/// credential for `host`. Throws `AuthError`; nothing is to be sent then.
AuthResponse respond(const AuthChallenge& challenge, const std::string& presentedFingerprint,
                     const std::string& clientName, const std::string& host,
                     const std::optional<std::string>& pairingCode, SessionPurpose purpose,
                     ClientCredentials& credentials);

/// Device: takes the host's result, storing what a successful pairing issued. Throws `AuthError::rejected`
/// for a refusal.
void accept(const AuthResult& result, const AuthChallenge& challenge, const std::string& host,
            ClientCredentials& credentials);

} // namespace Authenticator

} // namespace quillmoor
