#pragma once

#include <string>

namespace quillmoor {

/// A logind inhibitor lock, taken over the system bus: while this object holds the descriptor logind
/// answered with, the inhibited operations wait or are refused. Dropping it releases the lock.
class InhibitorLock {
public:
    /// Asks logind (org.freedesktop.login1.Manager.Inhibit) for a lock on `what` ("idle:sleep"...) in `mode`
    /// ("block" or "delay"). Throws PlatformError (domain "logind", a negative errno as code) when there is
    /// no system bus, logind is not on it, or it refuses.
    static InhibitorLock take(const std::string& what, const std::string& who, const std::string& why,
                              const std::string& mode);

    InhibitorLock(InhibitorLock&& other) noexcept;
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;
    ~InhibitorLock();

private:
    explicit InhibitorLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace quillmoor
