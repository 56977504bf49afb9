#pragma once

#include "platform/base/Bytes.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmoor {

class P256Key;

/// The host's own P-256 key and self-signed certificate, kept in the support folder across runs, and the
/// fingerprint devices pin: lowercase hex SHA-256 of the 65-byte public point.
class HostIdentity {
public:
    /// The common name the QUIC listener asks for.
    static constexpr std::string_view label = "Quillmoor Host";
    static constexpr int certificateDays = 3650;
    static constexpr std::string_view keyFileName = "host-identity.key";
    static constexpr std::string_view certificateFileName = "host-identity.crt";

    class Failure : public std::runtime_error {
    public:
        enum class Kind {
            keyGeneration,
            identityUnavailable,
            certificateRejected,
            publicKeyUnreadable,
            storedIdentityUnreadable
        };

        static Failure keyGeneration(const std::string& text);
        static Failure identityUnavailable(std::int32_t status);
        static Failure certificateRejected();
        static Failure publicKeyUnreadable();
        /// A stored file exists but cannot be read (not even by its owner): it is never replaced.
        static Failure storedIdentityUnreadable(const std::filesystem::path& file, const std::string& reason);

        Kind kind() const { return kind_; }

    private:
        Failure(Kind kind, const std::string& description);
        Kind kind_;
    };

    /// What TLS presents: a private key and a certificate (DER) for that same key. Cheap to copy.
    class Identity {
    public:
        /// Throws `identityUnavailable` when the certificate does not parse or names another key.
        static Identity form(std::shared_ptr<const P256Key> key, Bytes certificateDer);

        const P256Key& privateKey() const { return *key_; }
        const Bytes& certificateDer() const { return certificateDer_; }

    private:
        Identity(std::shared_ptr<const P256Key> key, Bytes certificateDer);
        std::shared_ptr<const P256Key> key_;
        Bytes certificateDer_;
    };

    struct Loaded {
        Identity identity;
        /// Stored files existed but could not be used, so new ones were made: the fingerprint changed.
        bool replaced = false;
    };

    /// Loads the identity from the support folder, or makes and stores a new one; stored files that do not
    /// load are first kept aside under another name. Throws `Failure` when making one fails or a stored file
    /// cannot be read, or `std::filesystem::filesystem_error` when the folder cannot be created.
    static Loaded loadOrCreate(std::string_view commonName);
    static Loaded loadOrCreate(std::string_view commonName, const std::filesystem::path& directory);

    static std::string fingerprint(const Identity& identity);
    /// Throws `publicKeyUnreadable` when the certificate or its P-256 key cannot be read.
    static std::string fingerprint(ByteView certificateDer);
    /// The fingerprint of a 65-byte uncompressed point.
    static std::string fingerprintOfPoint(ByteView publicPoint);
    /// The first 16 characters in groups of four joined by "-" (fewer when the text is shorter).
    static std::string shortForm(std::string_view fingerprint);

    /// Deletes both files, ignoring failures; the next `loadOrCreate` makes a new key.
    static void reset();
    static void reset(const std::filesystem::path& directory);

    /// The self-signed certificate for `key`, valid from an hour before `now` for `days` days.
    static Bytes makeCertificate(const P256Key& key, std::string_view commonName, int days,
                                 std::chrono::system_clock::time_point now);
};

} // namespace quillmoor
