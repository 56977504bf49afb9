#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/network/tests/support/PrivateBus.hpp"
#include "platform/power/tests/FakeLogind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quillmoor {
namespace {

using testing::FakeLogind;
using testing::PrivateBus;
using Transition = SleepWakeSource::Transition;

class TransitionLog {
public:
    SleepWakeSource::Handler handler() {
        return [this](Transition transition) {
            std::lock_guard lock(mutex_);
            seen_.push_back(transition);
            changed_.notify_all();
        };
    }
    std::vector<Transition> awaitCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Transition> seen_;
};

TEST(LogindSleepWakeSource, ReportsLogindsAnnouncementsAndNoOneElses) {
    PrivateBus bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());
    LogindSleepWakeSource source;
    TransitionLog log;
    auto observation = source.observe(log.handler());
    ASSERT_TRUE(logind.awaitSleepListeners(1));

    logind.impersonateSleep(true);
    logind.announceSleep(true);
    logind.impersonateSleep(false);
    logind.announceSleep(false);
    EXPECT_EQ(log.awaitCount(2), (std::vector{Transition::willSleep, Transition::didWake}));

    observation.reset();
    EXPECT_TRUE(logind.awaitSleepListeners(0)) << "a dropped observation leaves the bus";
}

TEST(LogindSleepWakeSource, WithoutASystemBusReportsNothingAndStops) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    LogindSleepWakeSource source;
    TransitionLog log;
    source.observe(log.handler()).reset();
    auto observation = source.observe(log.handler());
    observation.reset();
    EXPECT_TRUE(log.awaitCount(0).empty());
}

} // namespace
} // namespace quillmoor
