#include "protocol/pairing/Authenticator.hpp"

#include "protocol/messages/AuthError.hpp"
#include "protocol/pairing/AuthProof.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor::Authenticator {

namespace {

constexpr std::size_t nonceSize = 32;

HostOutcome refuse(const std::string& reason, const AuthResponse& response, const std::string& why) {
    return {AuthResult::refused(reason), std::nullopt, "rejected " + printableText(response.clientName) + ": " + why};
}

HostOutcome verifyResume(const AuthResponse& response, const AuthChallenge& challenge, const std::string& fingerprint,
                         PairedClients& pairing) {
    const auto client = response.clientID ? pairing.client(*response.clientID) : std::nullopt;
    if (!client) return refuse("this client is not paired", response, "unknown client");
    const Bytes expected = AuthProof::resume(client->key, challenge.nonce, fingerprint, client->id);
    if (!AuthProof::verify(response.proof, expected)) return refuse("bad credential", response, "bad credential");
    pairing.noteSeen(client->id);
    return {AuthResult{true, std::nullopt, std::nullopt, std::nullopt}, client,
            client->displayName() + " (" + client->shortID() + ") authenticated"};
}

HostOutcome verifyPairing(const AuthResponse& response, const AuthChallenge& challenge, const std::string& fingerprint,
                          PairedClients& pairing) {
    if (pairing.isLockedOut()) return refuse("too many attempts, wait a moment", response, "locked out");
    const auto code = pairing.activePairingCode();
    if (!code) return refuse("this host is not accepting pairings", response, "no pairing window open");
    const Bytes key = AuthProof::pairingKey(*code, fingerprint);
    const Bytes expected = AuthProof::clientPairing(key, challenge.nonce, fingerprint, response.clientName);
    if (!AuthProof::verify(response.proof, expected)) {
        pairing.recordFailure();
        return refuse("wrong pairing code", response, "wrong code");
    }
    pairing.recordSuccess();
    // A device told it paired while the host kept no record of it could never resume; refuse instead and
    // leave the window open for another try.
    auto client = pairing.issue(response.clientName);
    if (!client)
        return refuse("the host could not save the pairing, try again", response, "could not save the pairing");
    return {AuthResult{true, std::nullopt, client->id, client->key}, client,
            "paired " + client->displayName() + " (" + client->shortID() + ")"};
}

} // namespace

AuthChallenge challenge(const std::string& fingerprint, PairedClients& pairing) {
    AuthChallenge result;
    result.nonce = AuthProof::nonce(nonceSize);
    result.hostFingerprint = fingerprint;
    if (const auto code = pairing.activePairingCode()) {
        result.pairingOffered = true;
        result.hostPairingProof = AuthProof::hostPairing(AuthProof::pairingKey(*code, fingerprint), result.nonce,
                                                         fingerprint);
    }
    return result;
}

HostOutcome verify(const AuthResponse& response, const AuthChallenge& challenge, const std::string& fingerprint,
                   PairedClients& pairing) {
    if (response.mode == AuthResponse::Mode::resume) return verifyResume(response, challenge, fingerprint, pairing);
    return verifyPairing(response, challenge, fingerprint, pairing);
}

AuthResponse respond(const AuthChallenge& challenge, const std::string& presentedFingerprint,
                     const std::string& clientName, const std::string& host,
                     const std::optional<std::string>& pairingCode, SessionPurpose purpose,
                     ClientCredentials& credentials) {
    if (challenge.hostFingerprint != presentedFingerprint) throw AuthError::fingerprintMismatch();
    if (!pairingCode) {
        const auto credential = credentials.credential(host);
        if (!credential) throw AuthError::notPaired(host);
        Bytes proof = AuthProof::resume(credential->key, challenge.nonce, challenge.hostFingerprint, credential->clientID);
        return AuthResponse(AuthResponse::Mode::resume, credential->clientID, clientName, std::move(proof), purpose);
    }
    if (!PairingCode::isWellFormed(*pairingCode)) throw AuthError::malformedCode();
    if (!challenge.pairingOffered || !challenge.hostPairingProof) throw AuthError::pairingNotOffered();
    const Bytes key = AuthProof::pairingKey(*pairingCode, challenge.hostFingerprint);
    const Bytes hostProof = AuthProof::hostPairing(key, challenge.nonce, challenge.hostFingerprint);
    if (!AuthProof::verify(*challenge.hostPairingProof, hostProof)) throw AuthError::hostFailedItsOwnProof();
    Bytes proof = AuthProof::clientPairing(key, challenge.nonce, challenge.hostFingerprint, clientName);
    // The host reads a missing purpose as display.
    std::optional<SessionPurpose> named;
    if (purpose != SessionPurpose::display) named = purpose;
    return AuthResponse(AuthResponse::Mode::pair, std::nullopt, clientName, std::move(proof), named);
}

void accept(const AuthResult& result, const AuthChallenge& challenge, const std::string& host,
            ClientCredentials& credentials) {
    if (!result.accepted) throw AuthError::rejected(result.reason.value_or("no reason given"));
    if (result.issuedClientID && result.issuedKey)
        credentials.save(StoredCredential{*result.issuedClientID, *result.issuedKey, challenge.hostFingerprint}, host);
}

} // namespace quillmoor::Authenticator
