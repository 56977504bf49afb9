#pragma once

// A throw-away P-256 key and self-signed certificate for tests of the QUIC layer and the transports above it.

#include "platform/quic/QuicConfig.hpp"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::testing {

inline std::vector<std::uint8_t> exportDatum(gnutls_datum_t datum) {
    std::vector<std::uint8_t> bytes(datum.data, datum.data + datum.size);
    gnutls_free(datum.data);
    return bytes;
}

inline void check(int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(result));
}

/// A fresh P-256 identity in the requested encoding.
inline QuicIdentity makeTestIdentity(QuicIdentity::Encoding encoding = QuicIdentity::Encoding::pem) {
    const auto format = encoding == QuicIdentity::Encoding::pem ? GNUTLS_X509_FMT_PEM : GNUTLS_X509_FMT_DER;
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t certificate = nullptr;
    check(gnutls_x509_privkey_init(&key), "privkey_init");
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "generate");
    check(gnutls_x509_crt_init(&certificate), "crt_init");
    const unsigned char serial[] = {0x01, 0x23, 0x45};
    const std::string name = "Quillmoor Test";
    check(gnutls_x509_crt_set_version(certificate, 3), "version");
    check(gnutls_x509_crt_set_serial(certificate, serial, sizeof serial), "serial");
    check(gnutls_x509_crt_set_activation_time(certificate, std::time(nullptr) - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(certificate, std::time(nullptr) + 86400), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size()), "dn");
    check(gnutls_x509_crt_set_issuer_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size()),
          "issuer");
    check(gnutls_x509_crt_set_key(certificate, key), "key");
    check(gnutls_x509_crt_set_key_usage(certificate, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0), "sign");

    QuicIdentity identity;
    identity.encoding = encoding;
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(certificate, format, &out), "export certificate");
    identity.certificate = exportDatum(out);
    check(gnutls_x509_privkey_export2_pkcs8(key, format, nullptr, GNUTLS_PKCS_PLAIN, &out), "export key");
    identity.privateKey = exportDatum(out);
    gnutls_x509_crt_deinit(certificate);
    gnutls_x509_privkey_deinit(key);
    return identity;
}

/// The DER form of an identity's certificate, as a client's check sees it.
inline std::vector<std::uint8_t> certificateDer(const QuicIdentity& identity) {
    if (identity.encoding == QuicIdentity::Encoding::der) return identity.certificate;
    gnutls_x509_crt_t certificate = nullptr;
    check(gnutls_x509_crt_init(&certificate), "crt_init");
    const gnutls_datum_t pem{const_cast<unsigned char*>(identity.certificate.data()),
                             static_cast<unsigned>(identity.certificate.size())};
    check(gnutls_x509_crt_import(certificate, &pem, GNUTLS_X509_FMT_PEM), "import");
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &out), "export");
    gnutls_x509_crt_deinit(certificate);
    return exportDatum(out);
}

} // namespace quillmoor::testing
