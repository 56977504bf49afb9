#include "platform/crypto/P256Key.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/GnutlsDatum.hpp"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

namespace quillmoor {

using gnutls_support::appendPadded;
using gnutls_support::OwnedDatum;
using gnutls_support::view;

namespace {

constexpr std::size_t coordinateSize = 32;

void check(int status, const char* what) {
    if (status < 0) throw CryptoError(what, status);
}

struct PublicKey {
    gnutls_pubkey_t key = nullptr;
    PublicKey() { check(gnutls_pubkey_init(&key), "public key init"); }
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;
    ~PublicKey() { gnutls_pubkey_deinit(key); }
};

bool isUncompressedPoint(ByteView point) {
    return point.size() == P256Key::publicPointSize && point[0] == 0x04;
}

} // namespace

struct P256Key::Impl {
    gnutls_privkey_t key = nullptr;
    Impl() { check(gnutls_privkey_init(&key), "private key init"); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { gnutls_privkey_deinit(key); }
};

P256Key::P256Key(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
P256Key::~P256Key() = default;

P256Key P256Key::generate() {
    auto impl = std::make_unique<Impl>();
    check(gnutls_privkey_generate2(impl->key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0,
                                   nullptr, 0),
          "key generation");
    return P256Key(std::move(impl));
}

P256Key P256Key::importX963(ByteView bytes) {
    if (bytes.size() != x963Size || bytes[0] != 0x04) throw CryptoError("not a P-256 private key", 0);
    const gnutls_datum_t x = view(bytes.subspan(1, coordinateSize));
    const gnutls_datum_t y = view(bytes.subspan(1 + coordinateSize, coordinateSize));
    const gnutls_datum_t k = view(bytes.subspan(1 + 2 * coordinateSize, coordinateSize));
    auto impl = std::make_unique<Impl>();
    check(gnutls_privkey_import_ecc_raw(impl->key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k), "key import");
    // The import takes the point as given; a point that does not belong to the scalar would sign with one
    // key while presenting another.
    check(gnutls_privkey_verify_params(impl->key), "key check");
    return P256Key(std::move(impl));
}

Bytes P256Key::exportX963() const {
    gnutls_ecc_curve_t curve;
    OwnedDatum x, y, k;
    check(gnutls_privkey_export_ecc_raw2(impl_->key, &curve, &x.datum, &y.datum, &k.datum, GNUTLS_EXPORT_FLAG_NO_LZ),
          "key export");
    Bytes out{0x04};
    out.reserve(x963Size);
    if (curve != GNUTLS_ECC_CURVE_SECP256R1 || !appendPadded(out, x.datum, coordinateSize) ||
        !appendPadded(out, y.datum, coordinateSize) || !appendPadded(out, k.datum, coordinateSize))
        throw CryptoError("key export", 0);
    return out;
}

Bytes P256Key::publicPoint() const {
    Bytes x963 = exportX963();
    x963.resize(publicPointSize);
    return x963;
}

Bytes P256Key::exportPkcs8Der() const {
    gnutls_x509_privkey_t x509 = nullptr;
    check(gnutls_privkey_export_x509(impl_->key, &x509), "key export");
    OwnedDatum out;
    const int status = gnutls_x509_privkey_export2_pkcs8(x509, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN,
                                                         &out.datum);
    gnutls_x509_privkey_deinit(x509);
    check(status, "key export");
    return out.bytes();
}

Bytes P256Key::sign(ByteView message) const {
    const gnutls_datum_t data = view(message);
    OwnedDatum signature;
    check(gnutls_privkey_sign_data2(impl_->key, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature.datum), "signing");
    return signature.bytes();
}

bool P256Key::verify(ByteView publicPoint, ByteView message, ByteView derSignature) {
    if (!isUncompressedPoint(publicPoint)) return false;
    PublicKey pub;
    const gnutls_datum_t x = view(publicPoint.subspan(1, coordinateSize));
    const gnutls_datum_t y = view(publicPoint.subspan(1 + coordinateSize, coordinateSize));
    if (gnutls_pubkey_import_ecc_raw(pub.key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y) < 0) return false;
    const gnutls_datum_t data = view(message);
    const gnutls_datum_t signature = view(derSignature);
    return gnutls_pubkey_verify_data2(pub.key, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature) >= 0;
}

} // namespace quillmoor
