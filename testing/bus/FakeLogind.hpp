#pragma once

// logind on a private bus: it owns logind's name, answers Inhibit with the write end of a fresh pipe (whose
// read end the test watches to see when the caller lets go of the lock), announces sleep and wake, and keeps the
// caller's session (the object "auto") with a LockedHint the test sets.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmoor::testing {

class FakeLogind {
public:
    struct Call {
        std::string what, who, why, mode;
        int watch = -1;
    };

    explicit FakeLogind(std::string address) : address_(std::move(address)) {
        bus_ = connect(address_);
        check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       vtable, this));
        check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/session/auto",
                                       "org.freedesktop.login1.Session", sessionVtable, this));
        check(sd_bus_request_name(bus_, "org.freedesktop.login1", 0));
        thread_ = std::thread([this, fd = sd_bus_get_fd(bus_)] {
            while (!stop_) {
                {
                    std::lock_guard lock(busMutex_);
                    while (sd_bus_process(bus_, nullptr) > 0) {
                    }
                }
                pollfd ready{fd, POLLIN, 0};
                poll(&ready, 1, 20);
            }
        });
    }
    ~FakeLogind() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (auto& call : calls_) close(call.watch);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    /// The session's LockedHint from now on.
    void setLocked(bool locked) { locked_ = locked; }

    /// PrepareForSleep(sleeping), sent as logind sends it.
    void announceSleep(bool sleeping) {
        std::lock_guard lock(busMutex_);
        check(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", sleeping ? 1 : 0));
        check(sd_bus_flush(bus_));
    }

    /// The same signal from another client of the bus. Returns once the bus has routed it, so that whatever
    /// logind sends afterwards reaches each listener after it.
    void impersonateSleep(bool sleeping) const {
        sd_bus* other = connect(address_);
        check(sd_bus_emit_signal(other, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", sleeping ? 1 : 0));
        check(sd_bus_call_method(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", nullptr, nullptr, ""));
        sd_bus_flush_close_unref(other);
    }

    /// How many connections listen for PrepareForSleep right now, as the bus counts their match rules.
    int sleepListeners() const {
        sd_bus* other = connect(address_);
        sd_bus_message* reply = nullptr;
        check(sd_bus_call_method(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr, &reply, ""));
        int listeners = 0;
        check(sd_bus_message_enter_container(reply, 'a', "{sas}"));
        while (sd_bus_message_enter_container(reply, 'e', "sas") > 0) {
            const char* connection = nullptr;
            check(sd_bus_message_read(reply, "s", &connection));
            check(sd_bus_message_enter_container(reply, 'a', "s"));
            bool listens = false;
            const char* rule = nullptr;
            while (sd_bus_message_read(reply, "s", &rule) > 0)
                listens = listens || std::string(rule).find("member='PrepareForSleep'") != std::string::npos;
            check(sd_bus_message_exit_container(reply));
            check(sd_bus_message_exit_container(reply));
            listeners += listens ? 1 : 0;
        }
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(other);
        return listeners;
    }

    /// Waits (at most `limit`) until exactly `count` connections listen for PrepareForSleep.
    [[nodiscard]] bool awaitSleepListeners(int count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (sleepListeners() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    static void check(int r) {
        if (r < 0) throw std::runtime_error("fake logind: " + std::string(strerror(-r)));
    }
    static sd_bus* connect(const std::string& address) {
        sd_bus* bus = nullptr;
        check(sd_bus_new(&bus));
        check(sd_bus_set_address(bus, address.c_str()));
        check(sd_bus_set_bus_client(bus, 1));
        check(sd_bus_start(bus));
        return bus;
    }
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        const char *what, *who, *why, *mode;
        if (int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        // logind's own descriptors: a program this process starts must not inherit the lock's other end.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            auto* fake = static_cast<FakeLogind*>(self);
            std::lock_guard lock(fake->mutex_);
            fake->calls_.push_back({what, who, why, mode, ends[0]});
        }
        const int r = sd_bus_reply_method_return(message, "h", ends[1]);
        close(ends[1]);
        return r;
    }
    static int lockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                          sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(self)->locked_.load() ? 1 : 0);
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable sessionVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", lockedHint, 0, 0),
        SD_BUS_VTABLE_END,
    };

    const std::string address_;
    sd_bus* bus_ = nullptr;
    std::mutex busMutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> locked_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace quillmoor::testing
