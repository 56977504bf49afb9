#include "platform/crypto/SecureRandom.hpp"

#include "platform/crypto/CryptoError.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quillmoor::SecureRandom {

void fill(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    const int status = gnutls_rnd(GNUTLS_RND_KEY, out.data(), out.size());
    if (status < 0) throw CryptoError("secure random source failed", status);
}

Bytes bytes(std::size_t count) {
    Bytes out(count);
    fill(out);
    return out;
}

} // namespace quillmoor::SecureRandom
