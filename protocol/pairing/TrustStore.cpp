#include "protocol/pairing/TrustStore.hpp"

#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/HostIdentity.hpp"

#include <map>

namespace quillmoor {

namespace {

using Pins = std::map<std::string, std::string>;

// Anything but a dictionary of texts to texts reads as no pins.
Pins readPins(const UserDefaults& defaults) {
    const auto stored = defaults.value(TrustStore::storageKey);
    if (!stored || !stored->is_object()) return {};
    Pins pins;
    for (const auto& [host, fingerprint] : stored->items()) {
        if (!fingerprint.is_string()) return {};
        pins.emplace(host, fingerprint.get<std::string>());
    }
    return pins;
}

void writePins(UserDefaults& defaults, const Pins& pins) {
    UserDefaults::Value value = UserDefaults::Value::object();
    for (const auto& [host, fingerprint] : pins) value[host] = fingerprint;
    defaults.set(TrustStore::storageKey, std::move(value));
}

} // namespace

TrustStore::TrustStore(UserDefaults& defaults) : defaults_(defaults) {}

TrustStore& TrustStore::shared() {
    static TrustStore store(UserDefaults::standard());
    return store;
}

std::optional<std::string> TrustStore::fingerprint(const std::vector<Bytes>& chain) {
    if (chain.empty()) return std::nullopt;
    try {
        return HostIdentity::fingerprint(chain.front());
    } catch (const HostIdentity::Failure&) {
        return std::nullopt;
    }
}

TrustStore::Verdict TrustStore::evaluate(const std::string& fingerprint, const std::string& host) {
    std::lock_guard guard(lock_);
    Pins pins = readPins(defaults_);
    if (auto it = pins.find(host); it != pins.end())
        return it->second == fingerprint ? Verdict::matched() : Verdict::mismatch(it->second, fingerprint);
    pins[host] = fingerprint;
    writePins(defaults_, pins);
    return Verdict::pinned(fingerprint);
}

std::optional<TrustStore::Verdict> TrustStore::evaluate(const std::vector<Bytes>& chain, const std::string& host) {
    auto presented = fingerprint(chain);
    if (!presented) return std::nullopt;
    return evaluate(*presented, host);
}

std::optional<std::string> TrustStore::pin(const std::string& host) {
    std::lock_guard guard(lock_);
    const Pins pins = readPins(defaults_);
    auto it = pins.find(host);
    if (it == pins.end()) return std::nullopt;
    return it->second;
}

void TrustStore::trust(const std::string& fingerprint, const std::string& host) {
    std::lock_guard guard(lock_);
    Pins pins = readPins(defaults_);
    pins[host] = fingerprint;
    writePins(defaults_, pins);
}

void TrustStore::forget(const std::string& host) {
    std::lock_guard guard(lock_);
    Pins pins = readPins(defaults_);
    pins.erase(host);
    writePins(defaults_, pins);
}

void TrustStore::forgetEverything() {
    std::lock_guard guard(lock_);
    defaults_.remove(storageKey);
}

} // namespace quillmoor
