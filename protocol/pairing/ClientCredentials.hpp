#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/pairing/FileStore.hpp"
#include "protocol/wire/Json.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// What a device keeps after pairing with one host.
struct StoredCredential {
    Bytes clientID;
    /// The resume key; secret.
    Bytes key;
    /// The fingerprint of the host key that issued it.
    std::string hostFingerprint;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static StoredCredential fromJson(const Json& json);

    bool operator==(const StoredCredential&) const = default;
};

/// A device's credentials, one per host name, in the file store "client-credentials". Every operation holds
/// the lock for its whole duration; a missing or unreadable file reads as none, write failures are not reported.
class ClientCredentials {
public:
    ClientCredentials(std::string service, std::filesystem::path directory);
    ClientCredentials(const ClientCredentials&) = delete;
    ClientCredentials& operator=(const ClientCredentials&) = delete;

    static ClientCredentials& shared();

    std::optional<StoredCredential> credential(const std::string& host);
    void save(const StoredCredential& credential, const std::string& host);
    void forget(const std::string& host);
    void forgetEverything();
    /// Host names with a credential, ascending.
    std::vector<std::string> pairedHosts();

    std::filesystem::path fileURL() const { return store_.fileURL(); }

private:
    using Credentials = std::map<std::string, StoredCredential>;
    Credentials load() const;

    FileStore<Credentials> store_;
    std::mutex lock_;
};

} // namespace quillmoor
