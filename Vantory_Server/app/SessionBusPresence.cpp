#include "Vantory_Server/app/SessionBusPresence.hpp"

#include "Vantory_Server/app/ReopenChannel.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace quillmoor {

std::unique_ptr<SessionBusPresence> SessionBusPresence::join() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    // The unique name arrives with the bus's answer to the connection's greeting: from then on every other
    // process that asks sees this one.
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus, &name) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<SessionBusPresence>(new SessionBusPresence(bus));
}

SessionBusPresence::~SessionBusPresence() { sd_bus_flush_close_unref(bus_); }

std::set<pid_t> SessionBusPresence::processes() const {
    std::set<pid_t> found;
    char** names = nullptr;
    if (sd_bus_list_names(bus_, &names, nullptr) < 0) return found;
    for (char** name = names; name && *name; ++name) {
        // Each connection has one unique name (":1.42"); well-known names are owned by one of those.
        if (**name == ':') {
            sd_bus_creds* creds = nullptr;
            pid_t pid = 0;
            if (sd_bus_get_name_creds(bus_, *name, SD_BUS_CREDS_PID, &creds) >= 0 &&
                sd_bus_creds_get_pid(creds, &pid) >= 0)
                found.insert(pid);
            sd_bus_creds_unref(creds);
        }
        std::free(*name);
    }
    std::free(names);
    return found;
}

bool SessionBusPresence::postReopen() {
    if (sd_bus_emit_signal(bus_, ReopenChannel::objectPath, ReopenChannel::interfaceName, ReopenChannel::memberName,
                           nullptr) < 0)
        return false;
    // Messages leave a connection in order: once the bus answers a ping sent after the signal, the signal is
    // on the bus and this process may end without taking it along.
    return sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                              "Ping", nullptr, nullptr, nullptr) >= 0;
}

} // namespace quillmoor
