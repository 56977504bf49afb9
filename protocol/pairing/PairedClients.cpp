#include "protocol/pairing/PairedClients.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quillmoor {

PairedClients::PairedClients(std::string service, std::filesystem::path directory, std::shared_ptr<Clock> clock)
    : store_(std::move(service), std::move(directory)), clock_(std::move(clock)) {}

PairedClients& PairedClients::shared() {
    static PairedClients store("paired-clients", FileStore<std::vector<PairedClient>>::defaultDirectory());
    return store;
}

std::vector<PairedClient> PairedClients::loadClients() const { return store_.load().value_or(std::vector<PairedClient>{}); }

bool PairedClients::windowOpen() const { return pairingCode_ && pairingExpires_ && *pairingExpires_ > clock_->now(); }

std::vector<PairedClient> PairedClients::clients() const {
    std::lock_guard guard(lock_);
    return loadClients();
}

bool PairedClients::isEmpty() const { return clients().empty(); }

std::optional<std::string> PairedClients::damageNotice() const {
    std::lock_guard guard(lock_);
    return store_.keepDamagedAside("paired devices");
}

std::optional<PairedClient> PairedClients::client(ByteView id) const {
    std::lock_guard guard(lock_);
    for (auto& client : loadClients())
        if (std::equal(client.id.begin(), client.id.end(), id.begin(), id.end())) return client;
    return std::nullopt;
}

std::optional<std::string> PairedClients::activePairingCode() const {
    std::lock_guard guard(lock_);
    if (!windowOpen()) return std::nullopt;
    return pairingCode_;
}

std::optional<std::int64_t> PairedClients::pairingSecondsRemaining() const {
    std::lock_guard guard(lock_);
    if (!pairingExpires_) return std::nullopt;
    const auto remaining = *pairingExpires_ - clock_->now();
    if (remaining <= Clock::Duration::zero()) return std::nullopt;
    const double seconds = std::chrono::duration<double>(remaining).count();
    return static_cast<std::int64_t>(std::floor(seconds + 0.5));
}

bool PairedClients::isLockedOut() const {
    std::lock_guard guard(lock_);
    return lockedUntil_ && *lockedUntil_ > clock_->now();
}

int PairedClients::failures() const {
    std::lock_guard guard(lock_);
    return failures_;
}

std::optional<Clock::TimePoint> PairedClients::lockedUntil() const {
    std::lock_guard guard(lock_);
    return lockedUntil_;
}

std::string PairedClients::beginPairing(std::string_view code) {
    std::lock_guard guard(lock_);
    pairingCode_ = PairingCode::normalise(code);
    pairingExpires_ = clock_->now() + pairingWindow;
    failures_ = 0;
    lockedUntil_.reset();
    return *pairingCode_;
}

void PairedClients::endPairing() {
    std::lock_guard guard(lock_);
    pairingCode_.reset();
    pairingExpires_.reset();
}

void PairedClients::recordFailure() {
    std::lock_guard guard(lock_);
    const int before = failures_;
    failures_ = before + 1;
    // 2^5 already passes the ceiling; the shift stays small however long the guessing goes on.
    const std::chrono::seconds lockout =
        before >= 5 ? longestLockout : std::min(longestLockout, std::chrono::seconds(1LL << before));
    lockedUntil_ = clock_->now() + lockout;
}

void PairedClients::recordSuccess() {
    std::lock_guard guard(lock_);
    failures_ = 0;
    lockedUntil_.reset();
}

std::optional<PairedClient> PairedClients::issue(std::string_view name) {
    PairedClient client;
    try {
        client.id = SecureRandom::bytes(16);
        client.key = SecureRandom::bytes(32);
    } catch (const CryptoError&) {
        return std::nullopt;
    }
    client.name = std::string(name);
    client.pairedAt = Date::now();

    std::lock_guard guard(lock_);
    auto list = loadClients();
    list.push_back(client);
    if (!store_.save(list)) return std::nullopt;
    pairingCode_.reset();
    pairingExpires_.reset();
    return client;
}

void PairedClients::noteSeen(ByteView id) {
    std::lock_guard guard(lock_);
    auto list = loadClients();
    auto it = std::find_if(list.begin(), list.end(), [&](const PairedClient& client) {
        return std::equal(client.id.begin(), client.id.end(), id.begin(), id.end());
    });
    if (it == list.end()) return;
    it->lastSeen = Date::now();
    store_.save(list);
}

std::optional<PairedClient> PairedClients::revoke(std::string_view shortID) {
    std::string wanted(shortID);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard guard(lock_);
    auto list = loadClients();
    auto it = std::find_if(list.begin(), list.end(), [&](const PairedClient& client) { return client.shortID() == wanted; });
    if (it == list.end()) return std::nullopt;
    PairedClient removed = *it;
    list.erase(it);
    store_.save(list);
    return removed;
}

void PairedClients::revokeAll() {
    std::lock_guard guard(lock_);
    store_.clear();
}

} // namespace quillmoor
