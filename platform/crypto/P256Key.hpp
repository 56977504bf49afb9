#pragma once

#include "platform/base/Bytes.hpp"

#include <cstddef>
#include <memory>

namespace quillmoor {

/// A P-256 (secp256r1) private key held in memory only. Move-only. Every failure throws `CryptoError`.
class P256Key {
public:
    /// The uncompressed public point: 0x04, X, Y, each coordinate padded to 32 bytes.
    static constexpr std::size_t publicPointSize = 65;
    /// The ANSI X9.63 private form: the public point followed by the 32-byte private scalar.
    static constexpr std::size_t x963Size = 97;

    static P256Key generate();
    /// Imports the 97-byte X9.63 form. Throws when the bytes are not a P-256 key whose public point belongs
    /// to its scalar.
    static P256Key importX963(ByteView bytes);

    P256Key(P256Key&&) noexcept;
    P256Key& operator=(P256Key&&) noexcept;
    ~P256Key();

    Bytes exportX963() const;
    Bytes publicPoint() const;
    /// Unencrypted PKCS #8 DER, the form TLS credential loaders take.
    Bytes exportPkcs8Der() const;

    /// ECDSA over SHA-256 of `message`; the signature is DER (SEQUENCE of INTEGER r, INTEGER s).
    Bytes sign(ByteView message) const;

    /// Whether `derSignature` is a valid ECDSA-SHA256 signature of `message` under the public point.
    /// False for a point that is not on the curve.
    static bool verify(ByteView publicPoint, ByteView message, ByteView derSignature);

private:
    struct Impl;
    explicit P256Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quillmoor
