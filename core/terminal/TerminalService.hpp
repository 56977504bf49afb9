#pragma once

#include "core/terminal/TerminalLink.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class Shell;
struct TerminalOpen;

/// Gives each paired device at most one shell, keyed by its client identifier, and keeps the shell while the
/// device is away so that a reconnecting device takes it up where it left off. Owned through a shared_ptr:
/// links hold it weakly.
class TerminalService final : public std::enable_shared_from_this<TerminalService> {
public:
    using Log = std::function<void(const std::string&)>;

    /// `shellPath`, when given, runs instead of the user's login shell (still as a login shell). Every delay
    /// (the detached lifetime, the kill after a hang-up, back-pressure checks) runs on `clock`.
    TerminalService(Clock::Duration detachedLifetime, std::optional<std::string> shellPath, Log log,
                    std::shared_ptr<Clock> clock = Clock::system());
    ~TerminalService();
    TerminalService(const TerminalService&) = delete;
    TerminalService& operator=(const TerminalService&) = delete;

    /// A link for one device connection; it is registered nowhere (the shell keeps it while attached).
    std::shared_ptr<TerminalLink> link(Bytes clientID, std::string name, TerminalLink::Send send,
                                       TerminalLink::Backlog backlog);

    /// Empties the table at once and terminates every shell: hang-up now, kill after the grace period.
    void closeAll();
    /// Removes and terminates that device's shell, if any. Logs nothing.
    void close(const Bytes& clientID);
    std::size_t count() const;

    Log log() const;
    void setLog(Log log);

private:
    friend class TerminalLink;

    void open(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request);
    void input(const Bytes& clientID, Bytes data);
    void resize(const Bytes& clientID, std::int64_t columns, std::int64_t rows);
    void closeFromDevice(const TerminalLink& link);
    void detach(const std::shared_ptr<TerminalLink>& link);

    std::shared_ptr<Shell> shellOf(const Bytes& clientID) const;
    std::shared_ptr<Shell> take(const Bytes& clientID);
    void startShell(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request);
    void emit(const std::string& line) const;
    static void terminate(const std::shared_ptr<Shell>& shell);

    mutable std::mutex lock_;
    std::map<Bytes, std::shared_ptr<Shell>> shells_;
    mutable std::mutex logLock_;
    Log log_;
    Clock::Duration detachedLifetime_;
    std::optional<std::string> shellPath_;
    std::shared_ptr<Clock> clock_;
};

} // namespace quillmoor
