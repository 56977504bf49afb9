#pragma once

#include "platform/runtime/Clock.hpp"
#include "protocol/pairing/FileStore.hpp"
#include "protocol/pairing/PairedClient.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

/// The host's paired devices, kept in the file store "paired-clients", with the one pairing window and the
/// lockout against guessed codes (those two in memory only). Every operation holds the store's lock for its
/// whole duration, file reads and writes included. The window and the lockout run on the injected clock.
class PairedClients {
public:
    static constexpr std::chrono::seconds pairingWindow{180};
    static constexpr std::chrono::seconds longestLockout{30};

    PairedClients(std::string service, std::filesystem::path directory,
                  std::shared_ptr<Clock> clock = Clock::system());
    PairedClients(const PairedClients&) = delete;
    PairedClients& operator=(const PairedClients&) = delete;

    /// The process-wide store "paired-clients" in the support folder, on the system clock.
    static PairedClients& shared();

    std::vector<PairedClient> clients() const;
    bool isEmpty() const;
    /// When the file exists but does not load: moves damaged content aside now and gives "paired devices could
    /// not be read from <file>: <reason>; it was kept as <moved name>", to say at start instead of that no
    /// device is paired; the one line about that file. A file that cannot be read "was left in place".
    std::optional<std::string> damageNotice() const;
    std::optional<PairedClient> client(ByteView id) const;
    /// The code while the window is open.
    std::optional<std::string> activePairingCode() const;
    /// Whole seconds until the window closes, halves rounded up; nothing once it has passed.
    std::optional<std::int64_t> pairingSecondsRemaining() const;
    bool isLockedOut() const;
    int failures() const;
    std::optional<Clock::TimePoint> lockedUntil() const;

    /// Opens (or restarts) the window with the normalised code and clears the lockout; returns that code.
    std::string beginPairing(std::string_view code);
    /// Closes the window; the lockout stays.
    void endPairing();
    /// Counts a wrong code and locks pairing for min(30, 2^n) seconds, n being the failures before it.
    void recordFailure();
    void recordSuccess();

    /// Issues a new client (16-byte id, 32-byte key), stores it and closes the window. Nothing when the
    /// client could not be made or stored: then the device must not be told it paired, and the window
    /// stays open so the person can try again.
    std::optional<PairedClient> issue(std::string_view name);
    /// Sets `lastSeen` of the first client with `id` to now; writes nothing for an unknown id.
    void noteSeen(ByteView id);
    /// Removes the first client whose short id equals `shortID` in lower case; nothing when none does.
    std::optional<PairedClient> revoke(std::string_view shortID);
    void revokeAll();

    const std::filesystem::path fileURL() const { return store_.fileURL(); }

private:
    std::vector<PairedClient> loadClients() const;
    bool windowOpen() const;

    FileStore<std::vector<PairedClient>> store_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex lock_;
    std::optional<std::string> pairingCode_;
    std::optional<Clock::TimePoint> pairingExpires_;
    int failures_ = 0;
    std::optional<Clock::TimePoint> lockedUntil_;
};

} // namespace quillmoor
