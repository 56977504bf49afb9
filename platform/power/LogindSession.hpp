#pragma once

#include <optional>

namespace quillmoor {

/// This process's login session as logind keeps it on the system bus (the bus named by
/// DBUS_SYSTEM_BUS_ADDRESS when set).
class LogindSession {
public:
    /// The session's LockedHint: whether the desktop says the session is locked. None when there is no system
    /// bus, no logind on it, or no session for this process.
    static std::optional<bool> lockedHint();
};

} // namespace quillmoor
