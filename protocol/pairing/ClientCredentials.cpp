#include "protocol/pairing/ClientCredentials.hpp"

#include "protocol/wire/Base64.hpp"

namespace quillmoor {

Json StoredCredential::toJson() const {
    Json json = Json::object();
    json["clientID"] = Base64::encode(clientID);
    json["key"] = Base64::encode(key);
    json["hostFingerprint"] = hostFingerprint;
    return json;
}

StoredCredential StoredCredential::fromJson(const Json& json) {
    JsonReader reader(json);
    return {reader.bytes("clientID"), reader.bytes("key"), reader.string("hostFingerprint")};
}

ClientCredentials::ClientCredentials(std::string service, std::filesystem::path directory)
    : store_(std::move(service), std::move(directory)) {}

ClientCredentials& ClientCredentials::shared() {
    static ClientCredentials store("client-credentials", FileStore<Credentials>::defaultDirectory());
    return store;
}

ClientCredentials::Credentials ClientCredentials::load() const { return store_.load().value_or(Credentials{}); }

std::optional<StoredCredential> ClientCredentials::credential(const std::string& host) {
    std::lock_guard guard(lock_);
    const Credentials all = load();
    auto it = all.find(host);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

void ClientCredentials::save(const StoredCredential& credential, const std::string& host) {
    std::lock_guard guard(lock_);
    Credentials all = load();
    all[host] = credential;
    store_.save(all);
}

void ClientCredentials::forget(const std::string& host) {
    std::lock_guard guard(lock_);
    Credentials all = load();
    all.erase(host);
    store_.save(all);
}

void ClientCredentials::forgetEverything() {
    std::lock_guard guard(lock_);
    store_.clear();
}

std::vector<std::string> ClientCredentials::pairedHosts() {
    std::lock_guard guard(lock_);
    std::vector<std::string> hosts;
    for (const auto& [host, credential] : load()) hosts.push_back(host);
    return hosts;
}

} // namespace quillmoor
