#include "platform/base/PlatformError.hpp"
#include "platform/power/InhibitorLock.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor {
namespace {

// A private message bus standing in for the system bus, which this machine does not run.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start dbus-daemon");
        }
        char c;
        pollfd ready{out[0], POLLIN, 0};
        while (poll(&ready, 1, 10'000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    }
    ~PrivateBus() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// logind's Inhibit on the private bus: each call is answered with the write end of a fresh pipe, whose read
// end the test watches to see when the caller lets go of the lock.
class FakeLogind {
public:
    struct Call {
        std::string what, who, why, mode;
        int watch = -1;
    };

    explicit FakeLogind(const std::string& address) {
        check(sd_bus_new(&bus_));
        check(sd_bus_set_address(bus_, address.c_str()));
        check(sd_bus_set_bus_client(bus_, 1));
        check(sd_bus_start(bus_));
        check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       vtable, this));
        check(sd_bus_request_name(bus_, "org.freedesktop.login1", 0));
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeLogind() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (auto& call : calls_) close(call.watch);
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static void check(int r) {
        if (r < 0) throw std::runtime_error("fake logind: " + std::string(strerror(-r)));
    }
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        const char *what, *who, *why, *mode;
        if (int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        int ends[2];
        if (pipe(ends) != 0) return -errno;
        {
            auto* fake = static_cast<FakeLogind*>(self);
            std::lock_guard lock(fake->mutex_);
            fake->calls_.push_back({what, who, why, mode, ends[0]});
        }
        const int r = sd_bus_reply_method_return(message, "h", ends[1]);
        close(ends[1]);
        return r;
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

/// Whether every copy of the pipe's write end has been closed.
bool released(int watch) {
    pollfd p{watch, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && (p.revents & POLLHUP);
}

void useSystemBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

TEST(InhibitorLock, IsHeldUntilDroppedAndAsksLogindForWhatWasGiven) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    useSystemBus(bus.address());
    std::optional<InhibitorLock> lock = InhibitorLock::take("idle:sleep", "Vantory Server", "a viewer", "block");
    const auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "idle:sleep");
    EXPECT_EQ(calls[0].who, "Vantory Server");
    EXPECT_EQ(calls[0].why, "a viewer");
    EXPECT_EQ(calls[0].mode, "block");

    pollfd p{calls[0].watch, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "held while the lock lives";
    InhibitorLock moved = std::move(*lock);
    lock.reset();
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a moved lock is still held";
    { InhibitorLock gone = std::move(moved); }
    EXPECT_TRUE(released(calls[0].watch));
}

TEST(InhibitorLock, FailsWithTheBusErrorWhenThereIsNoBusOrNoLogind) {
    struct Case {
        bool startBus;
        std::string textStart;
    } cases[] = {
        {false, "no system bus: "},
        {true, "logind inhibit failed: "},
    };
    for (const auto& c : cases) {
        std::optional<PrivateBus> bus;
        if (c.startBus) {
            bus.emplace();
            useSystemBus(bus->address());
        } else {
            useSystemBus("unix:path=/nonexistent/quillmoor-test-bus");
        }
        try {
            InhibitorLock::take("idle:sleep", "Vantory Server", "why", "block");
            ADD_FAILURE() << "taken without logind";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.domain(), "logind");
            EXPECT_LT(error.code(), 0);
            EXPECT_EQ(std::string(error.what()).rfind(c.textStart, 0), 0u) << error.what();
        }
    }
}

} // namespace
} // namespace quillmoor
