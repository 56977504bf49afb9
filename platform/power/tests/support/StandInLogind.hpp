#pragma once

// logind on a private bus, as much of it as the tests need: the manager's Inhibit, each call answered with the
// write end of a fresh pipe whose read end the test watches to see when the caller lets go of the lock; and the
// session object "auto" (the caller's session) with its LockedHint, which the test sets.

#include "platform/network/tests/support/BusService.hpp"

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor::testing {

class StandInLogind {
public:
    struct InhibitCall {
        std::string what, who, why, mode;
        int watch = -1;
    };

    explicit StandInLogind(const std::string& busAddress)
        : service_(std::make_unique<BusService>(
              busAddress, "org.freedesktop.login1",
              std::vector<BusService::Object>{
                  {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", managerTable, this},
                  {"/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session", sessionTable, this}})) {}
    ~StandInLogind() {
        service_.reset();
        for (auto& call : calls_) ::close(call.watch);
    }
    StandInLogind(const StandInLogind&) = delete;
    StandInLogind& operator=(const StandInLogind&) = delete;

    std::vector<InhibitCall> inhibitCalls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void setLocked(bool locked) { locked_ = locked; }

private:
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        const char *what, *who, *why, *mode;
        if (int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        int ends[2];
        if (::pipe(ends) != 0) return -errno;
        {
            auto* logind = static_cast<StandInLogind*>(self);
            std::lock_guard lock(logind->mutex_);
            logind->calls_.push_back({what, who, why, mode, ends[0]});
        }
        const int r = sd_bus_reply_method_return(message, "h", ends[1]);
        ::close(ends[1]);
        return r;
    }
    static int lockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                          sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<StandInLogind*>(self)->locked_.load() ? 1 : 0);
    }
    static constexpr sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable sessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", lockedHint, 0, 0),
        SD_BUS_VTABLE_END,
    };

    std::atomic<bool> locked_{false};
    std::mutex mutex_;
    std::vector<InhibitCall> calls_;
    // Last: it serves the state above from its own thread, so it starts after it and ends before it.
    std::unique_ptr<BusService> service_;
};

} // namespace quillmoor::testing
