#pragma once

#include "platform/base/Bytes.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace quillmoor::AuthProof {

inline constexpr std::string_view pairingLabel = "quillmoor-pairing-v1";
inline constexpr std::string_view hostLabel = "quillmoor-host-v1";
inline constexpr std::string_view clientLabel = "quillmoor-client-v1";
inline constexpr std::string_view resumeLabel = "quillmoor-resume-v1";

/// What a proof's MAC covers: the label and each field, each as a 4-byte big-endian length and its bytes.
Bytes macInput(std::string_view label, std::initializer_list<ByteView> fields);

/// HKDF-SHA256 of the normalised code, salted with the host's fingerprint: the 32-byte key both sides derive.
Bytes pairingKey(std::string_view code, std::string_view hostFingerprint);

/// The host's proof that it knows the code.
Bytes hostPairing(ByteView key, ByteView nonce, std::string_view fingerprint);
/// The device's proof that it knows the code; binds the name it pairs under.
Bytes clientPairing(ByteView key, ByteView nonce, std::string_view fingerprint, std::string_view clientName);
/// The device's proof, keyed by its issued key, that it is the client `clientID`.
Bytes resume(ByteView key, ByteView nonce, std::string_view fingerprint, ByteView clientID);

/// Equality that takes the same time wherever the strings differ; false for different lengths.
bool verify(ByteView received, ByteView expected);

/// `byteCount` bytes from the secure random source. Throws `CryptoError` when the source fails.
Bytes nonce(std::size_t byteCount);

} // namespace quillmoor::AuthProof
