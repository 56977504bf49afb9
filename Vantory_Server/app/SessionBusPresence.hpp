#pragma once

#include <sys/types.h>

#include <memory>
#include <set>

struct sd_bus;

namespace quillmoor {

/// This copy on the user's session bus from the first moment of its start, before any of the program is made:
/// while it is held, a later launch on the same bus sees this process there. It also tells which processes are
/// on the bus and posts the reopen notification, both without an application object, so that a second launch
/// hands over in the time it takes to start a process.
class SessionBusPresence {
public:
    /// Joins the session bus of `DBUS_SESSION_BUS_ADDRESS` (else the runtime folder's) and returns once the bus
    /// knows this process; none when there is no session bus.
    static std::unique_ptr<SessionBusPresence> join();

    ~SessionBusPresence();
    SessionBusPresence(const SessionBusPresence&) = delete;
    SessionBusPresence& operator=(const SessionBusPresence&) = delete;

    /// The processes with a connection to the bus, this one included.
    std::set<pid_t> processes() const;

    /// Posts the notification "com.veltar.quillmoor-server.reopen" and returns once the bus has it, so the
    /// caller may exit at once; false when it could not be sent.
    bool postReopen();

private:
    explicit SessionBusPresence(sd_bus* bus) : bus_(bus) {}

    sd_bus* bus_;
};

} // namespace quillmoor
