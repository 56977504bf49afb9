#include "platform/power/LogindSession.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quillmoor {
namespace {

using testing::PrivateBus;
using testing::ScopedEnv;
using testing::FakeLogind;

TEST(LogindSession, TheLockedHintIsReadWhereLogindKeepsTheSession) {
    PrivateBus bus;
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    EXPECT_EQ(LogindSession::lockedHint(), std::nullopt) << "no logind on the bus";

    FakeLogind logind(bus.address());
    EXPECT_EQ(LogindSession::lockedHint(), std::optional<bool>(false));
    logind.setLocked(true);
    EXPECT_EQ(LogindSession::lockedHint(), std::optional<bool>(true));
}

TEST(LogindSession, WithoutASystemBusThereIsNoHint) {
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus");
    EXPECT_EQ(LogindSession::lockedHint(), std::nullopt);
}

} // namespace
} // namespace quillmoor
