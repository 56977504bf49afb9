#pragma once

#include "platform/base/Bytes.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

class UserDefaults;

/// A device's pins of host keys, trusted on first use: one fingerprint per host name, kept in the user
/// defaults under `storageKey`. Every operation reads and writes the defaults anew under the store's lock.
class TrustStore {
public:
    static constexpr std::string_view storageKey = "com.veltar.quillmoor.pinnedHosts";

    struct Verdict {
        enum class Kind { pinned, mismatch, matched };
        Kind kind = Kind::matched;
        /// The pin that was there before (`mismatch` only).
        std::string expected;
        /// The fingerprint the host presented (`pinned` and `mismatch`).
        std::string presented;

        static Verdict pinned(std::string fingerprint) { return {Kind::pinned, {}, std::move(fingerprint)}; }
        static Verdict mismatch(std::string expected, std::string presented) {
            return {Kind::mismatch, std::move(expected), std::move(presented)};
        }
        static Verdict matched() { return {Kind::matched, {}, {}}; }
        bool operator==(const Verdict&) const = default;
    };

    explicit TrustStore(UserDefaults& defaults);
    /// The process-wide store on the standard user defaults.
    static TrustStore& shared();

    /// The fingerprint of the leaf (the first certificate, DER) of a chain a handshake presented: lowercase
    /// hex SHA-256 of its 65-byte public point. Nothing for an empty chain or a leaf whose key is unreadable.
    static std::optional<std::string> fingerprint(const std::vector<Bytes>& chain);

    /// Pins on first contact; otherwise compares with the pin and writes nothing.
    Verdict evaluate(const std::string& fingerprint, const std::string& host);
    /// `evaluate` for the chain a handshake presented; nothing when its leaf gives no fingerprint.
    std::optional<Verdict> evaluate(const std::vector<Bytes>& chain, const std::string& host);

    std::optional<std::string> pin(const std::string& host);
    void trust(const std::string& fingerprint, const std::string& host);
    void forget(const std::string& host);
    void forgetEverything();

private:
    UserDefaults& defaults_;
    std::mutex lock_;
};

} // namespace quillmoor
