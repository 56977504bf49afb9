#include "protocol/messages/AuthError.hpp"

#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor {

AuthError::AuthError(Kind kind, std::string value, const std::string& description)
    : std::runtime_error(description), kind_(kind), value_(std::move(value)) {}

AuthError AuthError::notPaired(const std::string& host) {
    return {Kind::notPaired, host, "not paired with " + host + ". Run the host with --pair and enter the code it shows."};
}

AuthError AuthError::rejected(const std::string& reason) {
    return {Kind::rejected, reason, "the host refused this client: " + reason};
}

AuthError AuthError::hostFailedItsOwnProof() {
    return {Kind::hostFailedItsOwnProof, {},
            "the host could not prove it knows the pairing code, so it is not the Mac that showed it. Nothing was "
            "sent to it. Check the code, and if it is right, something on the network is impersonating the host."};
}

AuthError AuthError::pairingNotOffered() {
    return {Kind::pairingNotOffered, {}, "the host is not accepting pairings. Start it with --pair."};
}

AuthError AuthError::malformedCode() {
    return {Kind::malformedCode, {}, "a pairing code is " + std::to_string(PairingCode::length) + " characters"};
}

AuthError AuthError::fingerprintMismatch() {
    return {Kind::fingerprintMismatch, {},
            "the host's challenge names a different key from the one this connection presented, so something is "
            "relaying between this device and the Mac. Nothing was sent to it."};
}

} // namespace quillmoor
