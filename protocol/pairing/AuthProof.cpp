#include "protocol/pairing/AuthProof.hpp"

#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/Sha256.hpp"
#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor::AuthProof {

namespace {

ByteView textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void appendField(Bytes& out, ByteView field) {
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), field.begin(), field.end());
}

} // namespace

Bytes macInput(std::string_view label, std::initializer_list<ByteView> fields) {
    Bytes input;
    appendField(input, textBytes(label));
    for (ByteView field : fields) appendField(input, field);
    return input;
}

Bytes pairingKey(std::string_view code, std::string_view hostFingerprint) {
    const std::string normalised = PairingCode::normalise(code);
    return Sha256::hkdf(textBytes(normalised), textBytes(hostFingerprint), textBytes(pairingLabel), 32);
}

Bytes hostPairing(ByteView key, ByteView nonce, std::string_view fingerprint) {
    return Sha256::hmac(key, macInput(hostLabel, {nonce, textBytes(fingerprint)}));
}

Bytes clientPairing(ByteView key, ByteView nonce, std::string_view fingerprint, std::string_view clientName) {
    return Sha256::hmac(key, macInput(clientLabel, {nonce, textBytes(fingerprint), textBytes(clientName)}));
}

Bytes resume(ByteView key, ByteView nonce, std::string_view fingerprint, ByteView clientID) {
    return Sha256::hmac(key, macInput(resumeLabel, {nonce, textBytes(fingerprint), clientID}));
}

bool verify(ByteView received, ByteView expected) {
    if (received.size() != expected.size()) return false;
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < received.size(); ++i) difference = difference | (received[i] ^ expected[i]);
    return difference == 0;
}

Bytes nonce(std::size_t byteCount) { return SecureRandom::bytes(byteCount); }

} // namespace quillmoor::AuthProof
