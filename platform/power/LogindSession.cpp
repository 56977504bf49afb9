#include "platform/power/LogindSession.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace quillmoor {
namespace {

// Asked before each agent's tool call: a bus that does not answer must not hold the agent up for long.
constexpr std::uint64_t sessionCallTimeoutMicros = 500'000;

} // namespace

std::optional<bool> LogindSession::lockedHint() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    sd_bus_set_method_call_timeout(bus, sessionCallTimeoutMicros);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    // "auto" is the caller's own session, or, for a process outside any, the user's graphical one.
    const int r = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                              "org.freedesktop.login1.Session", "LockedHint", &error, 'b', &locked);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (r < 0) return std::nullopt;
    return locked != 0;
}

} // namespace quillmoor
