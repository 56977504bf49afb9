#pragma once

#include "platform/power/SleepWakeSource.hpp"

namespace quillmoor {

/// Sleep and wake as logind announces them: its PrepareForSleep signal on the system bus (true before
/// sleeping, false after waking). Each observation has a bus connection and a thread of its own, so a slow
/// or absent bus never holds up the caller. Only signals sent by logind itself (the owner of
/// "org.freedesktop.login1") count: any client of the system bus may send a signal of that name. Without a
/// system bus, nothing is reported. The bus is found as sd-bus finds it, so DBUS_SYSTEM_BUS_ADDRESS is honoured.
class LogindSleepWakeSource final : public SleepWakeSource {
public:
    std::unique_ptr<Observation> observe(Handler handler) override;
};

} // namespace quillmoor
