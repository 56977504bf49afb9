#include "platform/crypto/Sha256.hpp"

#include "platform/crypto/CryptoError.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quillmoor::Sha256 {

namespace {

// GnuTLS takes const-less datum pointers but only reads through them.
gnutls_datum_t datum(ByteView bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

void check(int status, const char* what) {
    if (status < 0) throw CryptoError(what, status);
}

} // namespace

Bytes hash(ByteView data) {
    Bytes digest(digestSize);
    check(gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest.data()), "SHA-256");
    return digest;
}

Bytes hmac(ByteView key, ByteView data) {
    Bytes tag(digestSize);
    check(gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), data.data(), data.size(), tag.data()),
          "HMAC-SHA256");
    return tag;
}

Bytes hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    if (length > 255 * digestSize) throw CryptoError("HKDF-SHA256 output too long", 0);
    Bytes prk(digestSize);
    const gnutls_datum_t ikm = datum(inputKeyMaterial);
    const gnutls_datum_t saltDatum = datum(salt);
    check(gnutls_hkdf_extract(GNUTLS_MAC_SHA256, &ikm, &saltDatum, prk.data()), "HKDF-SHA256 extract");
    const gnutls_datum_t prkDatum = datum(prk);
    const gnutls_datum_t infoDatum = datum(info);
    Bytes output(length);
    check(gnutls_hkdf_expand(GNUTLS_MAC_SHA256, &prkDatum, &infoDatum, output.data(), output.size()),
          "HKDF-SHA256 expand");
    return output;
}

} // namespace quillmoor::Sha256
