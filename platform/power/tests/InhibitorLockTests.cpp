#include "platform/base/PlatformError.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "platform/power/InhibitorLock.hpp"
#include "testing/bus/FakeLogind.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>

namespace quillmoor {
namespace {

using testing::FakeLogind;
using testing::PrivateBus;

/// Whether every copy of the pipe's write end has been closed.
bool released(int watch) {
    pollfd p{watch, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && (p.revents & POLLHUP);
}

void useSystemBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

TEST(InhibitorLock, IsHeldUntilDroppedAndAsksLogindForWhatWasGiven) {
    PrivateBus bus;
    // Named before logind's thread starts: nothing may change the environment while another thread reads it.
    useSystemBus(bus.address());
    FakeLogind logind(bus.address());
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
