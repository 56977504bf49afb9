#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// A parsed X.509 certificate (DER), read-only. Move-only.
class Certificate {
public:
    struct Extension {
        std::string oid;
        bool critical = false;
        bool operator==(const Extension&) const = default;
    };

    /// Nothing when the library refuses the bytes.
    static std::optional<Certificate> parse(ByteView der);

    Certificate(Certificate&&) noexcept;
    Certificate& operator=(Certificate&&) noexcept;
    ~Certificate();

    const Bytes& der() const;
    /// 1 for v1, 3 for v3.
    int version() const;
    /// The serial's content bytes as encoded (a leading 0x00 kept when the number needed it).
    Bytes serial() const;
    std::string issuerCommonName() const;
    std::string subjectCommonName() const;
    /// Seconds since the Unix epoch.
    std::int64_t notBefore() const;
    std::int64_t notAfter() const;
    std::vector<Extension> extensions() const;
    /// The uncompressed P-256 point (65 bytes) of the certificate's key; nothing for any other kind of key.
    std::optional<Bytes> publicKeyPoint() const;
    /// Whether the certificate's issuer is its subject and its signature verifies under its own key.
    bool hasValidSelfSignature() const;

private:
    struct Impl;
    explicit Certificate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quillmoor
