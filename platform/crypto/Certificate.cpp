#include "platform/crypto/Certificate.hpp"

#include "platform/crypto/GnutlsDatum.hpp"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

namespace quillmoor {

using gnutls_support::appendPadded;
using gnutls_support::OwnedDatum;
using gnutls_support::view;

struct Certificate::Impl {
    Bytes der;
    gnutls_x509_crt_t crt = nullptr;
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (crt) gnutls_x509_crt_deinit(crt);
    }
};

namespace {

std::string commonName(gnutls_x509_crt_t crt, bool issuer) {
    char buffer[1024];
    size_t size = sizeof buffer;
    const int status = issuer
        ? gnutls_x509_crt_get_issuer_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, buffer, &size)
        : gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, buffer, &size);
    if (status < 0) return {};
    return std::string(buffer, size);
}

// The length of a DER element starting at `at`, header included; nothing when it runs past the end.
std::optional<std::size_t> elementSize(ByteView der, std::size_t at) {
    if (at + 2 > der.size()) return std::nullopt;
    std::size_t header = 2;
    std::size_t length = der[at + 1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || at + 2 + count > der.size()) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der[at + 2 + i];
        header += count;
    }
    if (length > der.size() - at - header) return std::nullopt;
    return header + length;
}

// The TBSCertificate: the first element inside the outer SEQUENCE.
std::optional<ByteView> signedPart(ByteView der) {
    if (der.empty() || der[0] != 0x30 || !elementSize(der, 0)) return std::nullopt;
    const std::size_t start = (der[1] & 0x80) ? 2 + (der[1] & 0x7F) : 2;
    const auto size = elementSize(der, start);
    if (!size) return std::nullopt;
    return der.subspan(start, *size);
}

} // namespace

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

std::optional<Certificate> Certificate::parse(ByteView der) {
    auto impl = std::make_unique<Impl>();
    impl->der.assign(der.begin(), der.end());
    if (gnutls_x509_crt_init(&impl->crt) < 0) return std::nullopt;
    const gnutls_datum_t data = view(impl->der);
    if (gnutls_x509_crt_import(impl->crt, &data, GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
    return Certificate(std::move(impl));
}

const Bytes& Certificate::der() const { return impl_->der; }

int Certificate::version() const { return gnutls_x509_crt_get_version(impl_->crt); }

Bytes Certificate::serial() const {
    unsigned char buffer[64];
    size_t size = sizeof buffer;
    if (gnutls_x509_crt_get_serial(impl_->crt, buffer, &size) < 0) return {};
    return Bytes(buffer, buffer + size);
}

std::string Certificate::issuerCommonName() const { return commonName(impl_->crt, true); }
std::string Certificate::subjectCommonName() const { return commonName(impl_->crt, false); }
std::int64_t Certificate::notBefore() const { return gnutls_x509_crt_get_activation_time(impl_->crt); }
std::int64_t Certificate::notAfter() const { return gnutls_x509_crt_get_expiration_time(impl_->crt); }

std::vector<Certificate::Extension> Certificate::extensions() const {
    std::vector<Extension> result;
    for (unsigned index = 0;; ++index) {
        char oid[128];
        size_t size = sizeof oid;
        unsigned int critical = 0;
        if (gnutls_x509_crt_get_extension_info(impl_->crt, index, oid, &size, &critical) < 0) break;
        result.push_back({std::string(oid), critical != 0});
    }
    return result;
}

std::optional<Bytes> Certificate::publicKeyPoint() const {
    gnutls_pubkey_t pub = nullptr;
    if (gnutls_pubkey_init(&pub) < 0) return std::nullopt;
    std::optional<Bytes> point;
    gnutls_ecc_curve_t curve;
    OwnedDatum x, y;
    if (gnutls_pubkey_import_x509(pub, impl_->crt, 0) >= 0 &&
        gnutls_pubkey_export_ecc_raw2(pub, &curve, &x.datum, &y.datum, GNUTLS_EXPORT_FLAG_NO_LZ) >= 0 &&
        curve == GNUTLS_ECC_CURVE_SECP256R1) {
        Bytes out{0x04};
        if (appendPadded(out, x.datum, 32) && appendPadded(out, y.datum, 32)) point = std::move(out);
    }
    gnutls_pubkey_deinit(pub);
    return point;
}

bool Certificate::hasValidSelfSignature() const {
    if (!gnutls_x509_crt_check_issuer(impl_->crt, impl_->crt)) return false;
    // Chain verification would take a self-signed certificate in the trusted list on trust, without
    // checking its signature; here the signature over the signed part is what is asked.
    const auto tbs = signedPart(impl_->der);
    if (!tbs) return false;
    const int algorithm = gnutls_x509_crt_get_signature_algorithm(impl_->crt);
    if (algorithm < 0) return false;
    unsigned char signature[256];
    size_t size = sizeof signature;
    if (gnutls_x509_crt_get_signature(impl_->crt, reinterpret_cast<char*>(signature), &size) < 0) return false;
    const gnutls_datum_t data = view(*tbs);
    const gnutls_datum_t sig = view(ByteView(signature, size));
    return gnutls_x509_crt_verify_data2(impl_->crt, static_cast<gnutls_sign_algorithm_t>(algorithm), 0, &data,
                                        &sig) >= 0;
}

} // namespace quillmoor
