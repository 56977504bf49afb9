#include "protocol/pairing/HostIdentity.hpp"

#include "platform/crypto/Certificate.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/P256Key.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/system/AtomicFile.hpp"
#include "platform/system/StoreNotices.hpp"
#include "platform/system/StoredFile.hpp"
#include "platform/system/SupportFolder.hpp"
#include "protocol/pairing/DerWriter.hpp"
#include "protocol/pairing/FileStore.hpp"
#include "protocol/wire/Hex.hpp"

#include <gnutls/gnutls.h>

#include <optional>
#include <unistd.h>

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

const Bytes commonNameOid{0x55, 0x04, 0x03};
const Bytes ecdsaWithSha256Oid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes ecPublicKeyOid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes prime256v1Oid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes basicConstraintsOid{0x55, 0x1D, 0x13};
const Bytes keyUsageOid{0x55, 0x1D, 0x0F};
const Bytes extKeyUsageOid{0x55, 0x1D, 0x25};
const Bytes basicConstraintsNotCa{0x30, 0x03, 0x01, 0x01, 0x00};
const Bytes digitalSignatureAndKeyEncipherment{0x03, 0x02, 0x05, 0xA0};
const Bytes serverAuthOnly{0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const Bytes version3{0xA0, 0x03, 0x02, 0x01, 0x02};

std::string libraryText(const CryptoError& error, const char* fallback) {
    return error.libraryText().empty() ? fallback : error.libraryText();
}

Bytes name(std::string_view commonName) {
    const Bytes attribute = Der::sequence({Der::objectIdentifier(commonNameOid), Der::utf8String(commonName)});
    return Der::sequence({Der::set({attribute})});
}

Bytes extension(const Bytes& oid, bool critical, const Bytes& value) {
    const Bytes id = Der::objectIdentifier(oid);
    const Bytes content = Der::octetString(value);
    if (critical) return Der::sequence({id, Der::boolean(true), content});
    return Der::sequence({id, content});
}

Bytes serialNumber() {
    Bytes serial;
    try {
        serial = SecureRandom::bytes(16);
    } catch (const CryptoError& error) {
        throw HostIdentity::Failure::keyGeneration(libraryText(error, "unknown"));
    }
    serial[0] &= 0x7F;
    return Der::unsignedInteger(serial);
}

struct StoredFiles {
    fs::path key;
    fs::path certificate;
    explicit StoredFiles(const fs::path& directory)
        : key(directory / HostIdentity::keyFileName), certificate(directory / HostIdentity::certificateFileName) {}
};

// The stored pair as read: the identity when both files are whole and belong together, otherwise what is
// wrong with each file that is there, in its own words.
struct StoredPair {
    std::optional<HostIdentity::Identity> identity;
    std::string keyProblem;
    std::string certificateProblem;
};

std::shared_ptr<const P256Key> storedKey(const StoredFile::Content& file, std::string& problem) {
    if (!file.bytes) return nullptr;
    try {
        return std::make_shared<const P256Key>(P256Key::importX963(*file.bytes));
    } catch (const CryptoError& error) {
        problem = libraryText(error, "stored key unreadable");
        return nullptr;
    }
}

bool storedCertificate(const StoredFile::Content& file, std::string& problem) {
    if (!file.bytes) return false;
    if (Certificate::parse(*file.bytes)) return true;
    problem = "not a certificate";
    return false;
}

StoredPair readStored(const StoredFile::Content& keyFile, const StoredFile::Content& certificateFile) {
    StoredPair pair;
    auto key = storedKey(keyFile, pair.keyProblem);
    const bool certificate = storedCertificate(certificateFile, pair.certificateProblem);
    if (key && certificate) {
        try {
            pair.identity = HostIdentity::Identity::form(std::move(key), *certificateFile.bytes);
        } catch (const HostIdentity::Failure&) {
            pair.keyProblem = "the certificate beside it is for another key";
            pair.certificateProblem = "it is for another key";
        }
        return pair;
    }
    // A whole file goes with its partner: a new key needs a new certificate, and the old pair may come back.
    if (key)
        pair.keyProblem = certificateFile.bytes ? "its certificate could not be used" : "its certificate is missing";
    if (certificate) pair.certificateProblem = keyFile.bytes ? "its key could not be used" : "its key is missing";
    return pair;
}

// Every pairing trusts the stored key: a file that did not load is kept, so the trust can come back.
void keepAside(const fs::path& file, const StoredFile::Content& content, const std::string& problem) {
    if (!content.bytes) return;
    const StoredFile::Kept kept = StoredFile::moveAside(file);
    StoreNotices::post(file.string() + " could not be used: " + problem + "; " + StoredFile::whereKept(kept));
    if (!kept.aside) throw HostIdentity::Failure::keyGeneration("could not store the identity");
}

HostIdentity::Identity create(std::string_view commonName, const fs::path& directory, const StoredFiles& files) {
    std::shared_ptr<const P256Key> key;
    Bytes keyBytes;
    try {
        key = std::make_shared<const P256Key>(P256Key::generate());
        keyBytes = key->exportX963();
    } catch (const CryptoError& error) {
        throw HostIdentity::Failure::keyGeneration(libraryText(error, "unknown"));
    }
    Bytes certificate = HostIdentity::makeCertificate(*key, commonName, HostIdentity::certificateDays,
                                                      std::chrono::system_clock::now());
    SupportFolder::create(directory);
    if (!AtomicFile::write(files.key, keyBytes, 0600) || !AtomicFile::write(files.certificate, certificate, 0600))
        throw HostIdentity::Failure::keyGeneration("could not store the identity");
    return HostIdentity::Identity::form(std::move(key), std::move(certificate));
}

} // namespace

HostIdentity::Failure::Failure(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

HostIdentity::Failure HostIdentity::Failure::keyGeneration(const std::string& text) {
    return {Kind::keyGeneration, "could not create a key: " + text};
}

HostIdentity::Failure HostIdentity::Failure::identityUnavailable(std::int32_t status) {
    return {Kind::identityUnavailable, "TLS identity create failed: " + std::to_string(status)};
}

HostIdentity::Failure HostIdentity::Failure::certificateRejected() {
    return {Kind::certificateRejected, "the generated certificate was rejected by GnuTLS"};
}

HostIdentity::Failure HostIdentity::Failure::storedIdentityUnreadable(const fs::path& file, const std::string& reason) {
    return {Kind::storedIdentityUnreadable,
            "the stored host key could not be read from " + file.string() + ": " + reason + "; it was left in place"};
}

HostIdentity::Failure HostIdentity::Failure::publicKeyUnreadable() {
    return {Kind::publicKeyUnreadable, "could not read the certificate's public key"};
}

HostIdentity::Identity::Identity(std::shared_ptr<const P256Key> key, Bytes certificateDer)
    : key_(std::move(key)), certificateDer_(std::move(certificateDer)) {}

HostIdentity::Identity HostIdentity::Identity::form(std::shared_ptr<const P256Key> key, Bytes certificateDer) {
    const auto certificate = Certificate::parse(certificateDer);
    if (!certificate) throw Failure::identityUnavailable(GNUTLS_E_ASN1_DER_ERROR);
    // A certificate for another key would load fine and then fail every handshake.
    if (!key || certificate->publicKeyPoint() != key->publicPoint())
        throw Failure::identityUnavailable(GNUTLS_E_CERTIFICATE_KEY_MISMATCH);
    return Identity(std::move(key), std::move(certificateDer));
}

HostIdentity::Loaded HostIdentity::loadOrCreate(std::string_view commonName) {
    return loadOrCreate(commonName, StoreFile::defaultDirectory());
}

HostIdentity::Loaded HostIdentity::loadOrCreate(std::string_view commonName, const fs::path& directory) {
    const StoredFiles files(directory);
    const auto keyFile = StoredFile::read(files.key);
    const auto certificateFile = StoredFile::read(files.certificate);
    // A file that cannot be read now may be readable later, with every device's trust in it intact.
    if (keyFile.unreadable) throw Failure::storedIdentityUnreadable(files.key, *keyFile.unreadable);
    if (certificateFile.unreadable) throw Failure::storedIdentityUnreadable(files.certificate, *certificateFile.unreadable);
    StoredPair stored = readStored(keyFile, certificateFile);
    if (stored.identity) return {std::move(*stored.identity), false};
    const bool replaced = keyFile.bytes || certificateFile.bytes;
    keepAside(files.key, keyFile, stored.keyProblem);
    keepAside(files.certificate, certificateFile, stored.certificateProblem);
    return {create(commonName, directory, files), replaced};
}

std::string HostIdentity::fingerprintOfPoint(ByteView publicPoint) {
    return Hex::lowercase(Sha256::hash(publicPoint));
}

std::string HostIdentity::fingerprint(const Identity& identity) {
    return fingerprint(identity.certificateDer());
}

std::string HostIdentity::fingerprint(ByteView certificateDer) {
    const auto certificate = Certificate::parse(certificateDer);
    if (!certificate) throw Failure::publicKeyUnreadable();
    const auto point = certificate->publicKeyPoint();
    if (!point) throw Failure::publicKeyUnreadable();
    return fingerprintOfPoint(*point);
}

std::string HostIdentity::shortForm(std::string_view fingerprint) {
    const std::string_view head = fingerprint.substr(0, 16);
    std::string text;
    for (std::size_t at = 0; at < head.size(); at += 4) {
        if (at > 0) text += '-';
        text += head.substr(at, 4);
    }
    return text;
}

void HostIdentity::reset() { reset(StoreFile::defaultDirectory()); }

void HostIdentity::reset(const fs::path& directory) {
    const StoredFiles files(directory);
    ::unlink(files.key.c_str());
    ::unlink(files.certificate.c_str());
}

Bytes HostIdentity::makeCertificate(const P256Key& key, std::string_view commonName, int days,
                                    std::chrono::system_clock::time_point now) {
    Bytes point;
    try {
        point = key.publicPoint();
    } catch (const CryptoError&) {
        throw Failure::publicKeyUnreadable();
    }
    const Bytes algorithm = Der::sequence({Der::objectIdentifier(ecdsaWithSha256Oid)});
    const Bytes issuerAndSubject = name(commonName);
    const auto notBefore = now - std::chrono::seconds(3600);
    const auto notAfter = now + std::chrono::seconds(std::int64_t{days} * 86400);
    const Bytes validity = Der::sequence({Der::time(notBefore), Der::time(notAfter)});
    const Bytes keyAlgorithm =
        Der::sequence({Der::objectIdentifier(ecPublicKeyOid), Der::objectIdentifier(prime256v1Oid)});
    const Bytes publicKeyInfo = Der::sequence({keyAlgorithm, Der::bitString(point)});
    const Bytes extensions = Der::explicitTag(
        3, Der::sequence({extension(basicConstraintsOid, true, basicConstraintsNotCa),
                          extension(keyUsageOid, true, digitalSignatureAndKeyEncipherment),
                          extension(extKeyUsageOid, false, serverAuthOnly)}));
    const Bytes tbs = Der::sequence(
        {version3, serialNumber(), algorithm, issuerAndSubject, validity, issuerAndSubject, publicKeyInfo, extensions});
    Bytes signature;
    try {
        signature = key.sign(tbs);
    } catch (const CryptoError& error) {
        throw Failure::keyGeneration(libraryText(error, "signing"));
    }
    Bytes certificate = Der::sequence({tbs, algorithm, Der::bitString(signature)});
    if (!Certificate::parse(certificate)) throw Failure::certificateRejected();
    return certificate;
}

} // namespace quillmoor
