#include "platform/power/LogindSleepWakeSource.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace quillmoor {
namespace {

using testing::FakeLogind;
using testing::PrivateBus;
using Transition = SleepWakeSource::Transition;

using TransitionLog = testing::Recorder<Transition>;

SleepWakeSource::Handler recordInto(TransitionLog& log) {
    return [&log](Transition transition) { log.add(transition); };
}

TEST(LogindSleepWakeSource, ReportsLogindsAnnouncementsAndNoOneElses) {
    PrivateBus bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());
    LogindSleepWakeSource source;
    TransitionLog log;
    auto observation = source.observe(recordInto(log));
    ASSERT_TRUE(logind.awaitSleepListeners(1));

    logind.impersonateSleep(true);
    logind.announceSleep(true);
    logind.impersonateSleep(false);
    logind.announceSleep(false);
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_EQ(log.all(), (std::vector{Transition::willSleep, Transition::didWake}));

    observation.reset();
    EXPECT_TRUE(logind.awaitSleepListeners(0)) << "a dropped observation leaves the bus";
}

TEST(LogindSleepWakeSource, WithoutASystemBusReportsNothingAndStops) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    LogindSleepWakeSource source;
    TransitionLog log;
    source.observe(recordInto(log)).reset();
    auto observation = source.observe(recordInto(log));
    observation.reset();
    EXPECT_EQ(log.size(), 0u);
}

} // namespace
} // namespace quillmoor
