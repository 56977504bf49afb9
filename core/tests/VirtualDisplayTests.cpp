#include "core/display/VirtualDisplay.hpp"
#include "core/display/VirtualDisplayLimits.hpp"
#include "core/display/VirtualDisplaySession.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/FakeDriver.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

using testing::FakeDriver;
using DriverOutcome = FakeDriver::Outcome;

// Runs `work` on another thread while this one moves the manual clock through every wait it schedules.
template <class Work>
auto runInVirtualTime(ManualClock& clock, Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(1ms) != std::future_status::ready)
        if (clock.pendingTimers() > 0) clock.advance(50ms);
    return result.get();
}

DriverOutcome granted(double width, double height, std::int64_t scale) {
    return {true, width, height, std::int64_t(width) * scale, std::int64_t(width)};
}

TEST(VirtualDisplaySpec, AttemptsAskForThePixelsPhysicalSizeAndModeOfTheGeometry) {
    struct Case {
        DisplayGeometry geometry;
        double density;
        std::uint32_t pixelWidth, pixelHeight;
        bool hiDPI;
        double widthMm, heightMm;
        std::uint32_t modeWidth, modeHeight;
    };
    const Case cases[] = {
        {{1180, 820, 2, 60}, 200, 2360, 1640, true, 299.72, 208.28, 1180, 820},
        {{1180, 820, 2, 60}, 150, 2360, 1640, true, 399.63, 277.71, 1180, 820},
        {{1280, 800, 1, 60}, 110, 1280, 800, false, 295.56, 184.73, 1280, 800},
        {{1280, 800, 1, 60}, 96, 1280, 800, false, 338.67, 211.67, 1280, 800},
        {{1000, 600, 3, 120}, 200, 3000, 1800, true, 381.0, 228.6, 1500, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.geometry.pointWidth << "x" << c.geometry.pointHeight << "@"
                                        << c.geometry.scale << " at " << c.density);
        const VirtualDisplaySpec spec = VirtualDisplay::specFor(c.geometry, "Vantory Display", c.density);
        EXPECT_EQ(spec.name, "Vantory Display");
        EXPECT_EQ(spec.pixelWidth, c.pixelWidth);
        EXPECT_EQ(spec.pixelHeight, c.pixelHeight);
        EXPECT_EQ(spec.hiDPI, c.hiDPI);
        EXPECT_NEAR(spec.widthMillimeters, c.widthMm, 0.01);
        EXPECT_NEAR(spec.heightMillimeters, c.heightMm, 0.01);
        EXPECT_EQ(spec.modeWidth, c.modeWidth);
        EXPECT_EQ(spec.modeHeight, c.modeHeight);
        EXPECT_EQ(spec.refreshHz, 60);
    }
}

TEST(VirtualDisplayScale, IsTheWholeQuotientOfPixelsByPointsAndOneBelowTwo) {
    const std::pair<std::optional<DisplayMode>, std::int64_t> cases[] = {
        {std::nullopt, 1},          {DisplayMode{2360, 1180}, 2}, {DisplayMode{3000, 1000}, 3},
        {DisplayMode{1280, 1280}, 1}, {DisplayMode{1900, 1000}, 1}, {DisplayMode{1280, 0}, 1},
    };
    for (const auto& [mode, scale] : cases) EXPECT_EQ(VirtualDisplay::scaleOf(mode), scale);
}

TEST(VirtualDisplayLimits, BoundGeometriesFromDevicesBeforeUse) {
    const std::pair<DisplayGeometry, bool> cases[] = {
        {{1180, 820, 2, 60}, true},     {{64, 64, 1, 1}, true},          {{2730, 2730, 3, 240}, true},
        {{8192, 8192, 1, 60}, true},    {{63, 800, 1, 60}, false},       {{4097, 800, 2, 60}, false},
        {{1280, 800, 0, 60}, false},    {{1280, 800, 4, 60}, false},     {{1280, 800, 1, 0}, false},
        {{1280, 800, 1, 241}, false},   {{-1280, 800, 1, 60}, false},    {{INT64_MAX, 2, 2, 60}, false},
        {{32, 32, 2, 60}, true},
    };
    for (const auto& [geometry, allowed] : cases)
        EXPECT_EQ(isWithinVirtualDisplayLimits(geometry), allowed)
            << geometry.pointWidth << "x" << geometry.pointHeight << "@" << geometry.scale << " " << geometry.refreshHz;
}

class MakingVirtualDisplay : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDriver driver;

    std::unique_ptr<VirtualDisplay> make(const DisplayGeometry& geometry) {
        return runInVirtualTime(*clock,
                                [&] { return VirtualDisplay::make(driver, *clock, geometry, "Vantory Display"); });
    }
};

TEST_F(MakingVirtualDisplay, KeepsTheFirstMatchRemovesMismatchesAndFallsBackToTheFirstMade) {
    struct Case {
        const char* name;
        std::vector<DriverOutcome> script;
        std::size_t attempts;
        std::optional<std::uint32_t> kept;       // attempt number of the returned display
        std::int64_t scale;
        std::vector<std::uint32_t> removed;      // attempts removed by the time make returns
        Clock::Duration waited;
        bool driverGrantsHiDPI = true;
        DisplayGeometry geometry{1180, 820, 2, 60}; // a Retina iPad's
    };
    const Case cases[] = {
        {"first matches", {granted(1180, 820, 2)}, 1, 1, 2, {}, 350ms},
        {"second matches", {granted(1180, 820, 1), granted(1180, 820, 2)}, 2, 2, 2, {1}, 1200ms},
        // Granted less than asked both times: the first is kept at the scale it has.
        {"both mismatch", {granted(1180, 820, 1), granted(1180, 820, 1)}, 2, 1, 1, {2}, 1700ms},
        {"first not made", {DriverOutcome{false}, granted(1180, 820, 2)}, 2, 2, 2, {}, 350ms},
        {"nothing made", {DriverOutcome{false}, DriverOutcome{false}}, 2, std::nullopt, 0, {}, 0ms},
        {"wrong size", {granted(1000, 820, 2), granted(1180, 800, 2)}, 2, 1, 2, {2}, 1700ms},
        // A driver that can never grant more than one pixel per point: the first display made is the answer.
        {"no hiDPI, scale 2", {granted(1180, 820, 1), granted(1180, 820, 1)}, 1, 1, 1, {}, 350ms, false},
        {"no hiDPI, scale 3, first not made", {DriverOutcome{false}, granted(1000, 600, 1)}, 2, 2, 1, {}, 350ms, false,
         {1000, 600, 3, 60}},
        {"no hiDPI, nothing made", {DriverOutcome{false}, DriverOutcome{false}}, 2, std::nullopt, 0, {}, 0ms, false},
        // Scale 1 can still be met there, so a display of the wrong size is still tried again.
        {"no hiDPI, scale 1, wrong size", {granted(1200, 800, 1), granted(1280, 800, 1)}, 2, 2, 1, {1}, 1200ms, false,
         {1280, 800, 1, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = FakeDriver();
        driver.hiDPI = c.driverGrantsHiDPI;
        driver.script = c.script;
        const auto start = clock->now();
        auto display = make(c.geometry);
        EXPECT_EQ(clock->now() - start, c.waited);
        EXPECT_EQ(driver.log->specs.size(), c.attempts);
        EXPECT_EQ(driver.log->invalidated, c.removed);
        if (!c.kept) {
            EXPECT_EQ(display, nullptr);
            continue;
        }
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->displayID(), *c.kept);
        EXPECT_EQ(display->grantedScale(), c.scale);
        EXPECT_EQ(display->isHiDPI(), c.scale > 1);
        EXPECT_EQ(display->geometry(), c.geometry);
    }
}

TEST_F(MakingVirtualDisplay, TriesLowDensitiesWithoutHiDPIForScaleOne) {
    driver.script = {granted(1280, 800, 1)};
    auto display = make({1280, 800, 1, 60});
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(driver.log->specs.size(), 1u);
    EXPECT_FALSE(driver.log->specs[0].hiDPI);
    EXPECT_NEAR(driver.log->specs[0].widthMillimeters, 295.56, 0.01);
    EXPECT_FALSE(display->isHiDPI());
}

TEST_F(MakingVirtualDisplay, MakesNothingWhenUnsupportedOrOutOfLimits) {
    driver.isSupported = false;
    driver.script = {granted(1280, 800, 1)};
    EXPECT_EQ(make({1280, 800, 1, 60}), nullptr);
    driver.isSupported = true;
    EXPECT_EQ(make({1280, 800, 9, 60}), nullptr);
    EXPECT_EQ(make({1280, 800, 1, 100000}), nullptr);
    EXPECT_TRUE(driver.log->specs.empty());
}

TEST_F(MakingVirtualDisplay, AnInvalidatedDisplayReportsNoIdAndNoBounds) {
    driver.script = {granted(1280, 800, 1)};
    auto display = make({1280, 800, 1, 60});
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->bounds().has_value());
    display->invalidate();
    display->invalidate();
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_FALSE(display->bounds().has_value());
    EXPECT_EQ(driver.log->invalidated, std::vector<std::uint32_t>{1});
}

// The in-process keeper, over the fake driver that matches every attempt at scale 1.
class KeepingVirtualDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        driver->script.assign(64, DriverOutcome{});
        session->setOnChanged([this](std::shared_ptr<VirtualDisplay> display) {
            changes.add(display ? std::optional(display->geometry()) : std::nullopt);
            changedAt.add(clock->now());
        });
    }
    void TearDown() override { session->shutdown(); }

    // Moves the clock in small steps until `count` changes arrived (the replacement itself waits on it too).
    void advanceUntilChanges(std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            if (changes.size() >= count) return;
            clock->advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "no change arrived";
    }
    void settleQueue() { session->current(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    std::shared_ptr<VirtualDisplaySession> session = VirtualDisplaySession::create(driver, clock, 0.25, 1.0);
    testing::Recorder<std::optional<DisplayGeometry>> changes;
    /// When each change was made: the test itself may see it some steps of the clock later.
    testing::Recorder<Clock::TimePoint> changedAt;
};

TEST_F(KeepingVirtualDisplay, DebouncesRequestsIntoOneDisplayForTheLastGeometry) {
    const DisplayGeometry first{1280, 800, 1, 60}, second{1024, 768, 1, 60};
    session->request(first);
    settleQueue();
    clock->advance(100ms);
    session->request(second);
    advanceUntilChanges(1);
    EXPECT_EQ(changes.all(), (std::vector<std::optional<DisplayGeometry>>{second}));
    EXPECT_EQ(driver->log->specs.size(), 1u);
    EXPECT_EQ(session->current()->geometry(), second);
}

TEST_F(KeepingVirtualDisplay, ARequestForTheShownGeometryCancelsAPendingChange) {
    const DisplayGeometry shown{1280, 800, 1, 60}, other{1024, 768, 1, 60};
    session->request(shown);
    advanceUntilChanges(1);
    session->request(other);
    session->request(shown);
    settleQueue();
    clock->advance(5s);
    settleQueue();
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(KeepingVirtualDisplay, ReplacesWithTheNewDisplayMadeBeforeTheOldGoesAndSpacesReplacements) {
    const DisplayGeometry first{1280, 800, 1, 60}, second{1024, 768, 1, 60};
    session->request(first);
    advanceUntilChanges(1);
    // A busy machine lets the test see the change late, so the next request comes later too.
    clock->advance(100ms);
    session->request(second);
    advanceUntilChanges(2);
    const auto made = changedAt.all();
    ASSERT_EQ(made.size(), 2u);
    // Debounce plus what was left of the minimum interval since the first was made, plus the 0.35 s the new
    // display settles.
    EXPECT_GE(made[1] - made[0], 1600ms);
    ASSERT_EQ(driver->log->specs.size(), 2u);
    EXPECT_EQ(driver->log->invalidated, std::vector<std::uint32_t>{1});
}

TEST_F(KeepingVirtualDisplay, ShutdownRemovesTheDisplayWithoutCallingBack) {
    session->request({1280, 800, 1, 60});
    advanceUntilChanges(1);
    session->request({1024, 768, 1, 60});
    settleQueue();
    session->shutdown();
    clock->advance(5s);
    EXPECT_EQ(session->current(), nullptr);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(driver->log->invalidated, std::vector<std::uint32_t>{1});
}

TEST_F(KeepingVirtualDisplay, ItsOwnChangeHandlerMayAskForTheDisplayAndEndTheSession) {
    const DisplayGeometry geometry{1280, 800, 1, 60};
    std::optional<DisplayGeometry> seen;
    session->setOnChanged([&](std::shared_ptr<VirtualDisplay>) {
        // Both wait for the session's queue, which is running this handler.
        const auto current = session->current();
        session->shutdown();
        seen = current ? std::optional(current->geometry()) : std::nullopt;
        changes.add(seen);
    });
    session->request(geometry);
    advanceUntilChanges(1);
    EXPECT_EQ(seen, geometry);
    EXPECT_EQ(session->current(), nullptr);
    EXPECT_EQ(driver->log->invalidated, std::vector<std::uint32_t>{1});
}

} // namespace
} // namespace quillmoor
