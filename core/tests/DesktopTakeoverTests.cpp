#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayMode.hpp"
#include "core/display/WindowRestorer.hpp"
#include "platform/base/PlatformError.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/VirtualTime.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillmoor {
namespace {

using testing::inVirtualTime;

TEST(DisplayModeTest, OnlyExactRawValuesNameAMode) {
    using arrangement::DisplayMode;
    const struct {
        const char* raw;
        std::optional<DisplayMode> mode;
    } cases[] = {{"extend", DisplayMode::extend},
                 {"takeover", DisplayMode::takeover},
                 {"mirror", DisplayMode::mirror},
                 {"Mirror", std::nullopt},
                 {"", std::nullopt},
                 {"mirror ", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(arrangement::displayModeFromRaw(c.raw), c.mode) << c.raw;
    for (DisplayMode mode : arrangement::allDisplayModes)
        EXPECT_EQ(arrangement::displayModeFromRaw(arrangement::rawValue(mode)), mode);
}

TEST(WindowRestorerPlan, PlacesEachWindowByScaleSizeAndBounds) {
    const DisplayRect large{0, 0, 1920, 1080}, small{0, 0, 1280, 800};
    const struct {
        const char* name;
        DisplayRect frame;
        WindowSize desired;
        DisplayRect from, to, expected;
    } cases[] = {
        {"scaled", {100, 100, 800, 600}, {800, 600}, large, small, {200.0 / 3, 100 * 800.0 / 1080, 800, 600}},
        {"remembered size, capped", {100, 100, 800, 600}, {1600, 1000}, large, small, {0, 0, 1280, 800}},
        {"too wide", {100, 100, 2000, 600}, {2000, 600}, large, small, {0, 100 * 800.0 / 1080, 1280, 600}},
        {"same rectangle, inside", {300, 200, 800, 600}, {800, 600}, large, large, {300, 200, 800, 600}},
        {"same rectangle, partly outside", {1800, -50, 800, 600}, {800, 600}, large, large, {1800, -50, 800, 600}},
        {"same rectangle, remembered larger", {100, 100, 800, 600}, {1600, 1000}, large, large, {100, 100, 800, 600}},
        {"same rectangle, larger than it", {61, 50, 1900, 1100}, {1900, 1100}, large, large, {61, 50, 1900, 1100}},
        {"source without area keeps scale 1",
         {100, 100, 800, 600},
         {800, 600},
         {50, 50, 0, 0},
         small,
         {50, 50, 800, 600}},
        {"target without area keeps the frame's size",
         {100, 100, 800, 600},
         {800, 600},
         large,
         {10, 20, 0.5, 800},
         {10, 20 + 100 * 800.0 / 1080, 800, 600}},
        {"smaller remembered size changes nothing",
         {100, 100, 800, 600},
         {400, 300},
         large,
         large,
         {100, 100, 800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayRect got = WindowRestorer::plan(c.frame, c.desired, c.from, c.to);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9);
        EXPECT_NEAR(got.y, c.expected.y, 1e-9);
        EXPECT_DOUBLE_EQ(got.width, c.expected.width);
        EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    }
}

using testing::FakeDesktop;
using testing::FakeDisplays;
using testing::FakeWindows;

using Origins = FakeDisplays::Origins;

/// A virtual display 3 (1280 wide, at the right end) beside physical displays 1 (1512, main) and 2 (1920).
class DesktopTakeoverTest : public ::testing::Test {
protected:
    DesktopTakeoverTest() {
        displays->list.clear();
        displays->add(1, {0, 0, 1512, 982});
        displays->add(2, {1512, 0, 1920, 1080});
        displays->add(3, {3432, 0, 1280, 800});
        displays->main = 1;
        windows->frames[11] = {100, 100, 800, 600};
        windows->frames[12] = {1600, 50, 400, 300};
    }

    int takeOver(std::uint32_t display = 3) {
        return inVirtualTime(*clock, [&] { return takeover.takeOver(display); });
    }
    int restore() {
        return inVirtualTime(*clock, [&] { return takeover.restore(); });
    }

    const Origins before{{1, {0, 0}}, {2, {1512, 0}}, {3, {3432, 0}}};
    FakeDesktop desktop;
    const std::shared_ptr<FakeDisplays>& displays = desktop.displays;
    const std::shared_ptr<FakeWindows>& windows = desktop.windows;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DesktopTakeover takeover{std::make_shared<WindowRestorer>(desktop.windowAccess()), desktop.displayList(),
                             desktop.displayConfigurator(), clock};
};

TEST_F(DesktopTakeoverTest, TakeoverLinesUpThePhysicalDisplaysAndRestorePutsThemBack) {
    const auto frames = windows->frames;
    EXPECT_EQ(takeOver(), 2);
    EXPECT_EQ(displays->origins(), (Origins{{1, {1280, 0}}, {2, {2792, 0}}, {3, {0, 0}}}));
    EXPECT_EQ(displays->main, 3u);
    for (const auto& [id, frame] : windows->frames)
        EXPECT_TRUE(frame.x >= 0 && frame.x + frame.width <= 1280 && frame.y + frame.height <= 800) << id;

    const auto settleStart = clock->now();
    EXPECT_EQ(restore(), 2);
    EXPECT_EQ(clock->now() - settleStart, std::chrono::milliseconds(500));
    EXPECT_EQ(displays->origins(), before);
    EXPECT_EQ(displays->main, 1u);
    EXPECT_FALSE(takeover.isArranged());
    EXPECT_EQ(windows->frames, frames) << "each window is back where it was, the second display's on it";
}

TEST_F(DesktopTakeoverTest, ASecondTakeoverDoesNothing) {
    takeOver();
    const int begun = displays->begun;
    const Origins arranged = displays->origins();
    EXPECT_EQ(takeOver(), 0);
    EXPECT_EQ(displays->begun, begun);
    EXPECT_EQ(displays->origins(), arranged);
}

TEST_F(DesktopTakeoverTest, RestoreWithNothingInForceReturnsAtOnce) {
    const auto start = clock->now();
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(clock->now(), start);
    EXPECT_EQ(displays->begun, 0);
}

TEST_F(DesktopTakeoverTest, RestoreSkipsAnUnpluggedDisplayAndStillPutsTheMainDisplayBack) {
    takeOver();
    displays->unplug(2);
    restore();
    EXPECT_EQ(displays->origins(), (Origins{{1, {0, 0}}, {3, {3432, 0}}}));
    EXPECT_EQ(displays->main, 1u);
}

TEST_F(DesktopTakeoverTest, AFailedTransactionKeepsTheSavedStateForRestore) {
    for (bool beginFails : {true, false}) {
        SCOPED_TRACE(beginFails ? "begin fails" : "complete fails");
        windows->moves = 0;
        displays->beginFails = beginFails;
        displays->completeFails = !beginFails;
        EXPECT_EQ(takeOver(), 0);
        EXPECT_EQ(windows->moves, 0);
        EXPECT_TRUE(takeover.isArranged());
        displays->beginFails = displays->completeFails = false;
        displays->list[0].bounds.x = 4712; // moved meanwhile by someone else
        restore();
        EXPECT_EQ(displays->origins(), before);
        EXPECT_FALSE(takeover.isArranged());
    }
}

TEST_F(DesktopTakeoverTest, PrimaryPhysicalDisplayPrefersTheMainDisplay) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> active;
        std::uint32_t main, excluding;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"main is physical", {1, 2, 3}, 2, 3, 2},
        {"main is the virtual display", {1, 2, 3}, 3, 3, 1},
        {"only the virtual display", {3}, 3, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplays fake;
        for (std::uint32_t id : c.active) fake.add(id, {0, 0, 100, 100});
        fake.main = c.main;
        EXPECT_EQ(DesktopTakeover::primaryPhysicalDisplay(fake, c.excluding), c.expected);
    }
}

TEST_F(DesktopTakeoverTest, ReapplyLaysOutAgainOnlyWhileArranged) {
    EXPECT_FALSE(takeover.reapplyPrimary(3));
    EXPECT_EQ(displays->begun, 0);
    takeOver();
    const int moves = windows->moves;
    displays->list[1].bounds.x = 4000;
    displays->main = 1;
    EXPECT_TRUE(takeover.reapplyPrimary(3));
    EXPECT_EQ(displays->origins(), (Origins{{1, {1280, 0}}, {2, {2792, 0}}, {3, {0, 0}}}));
    EXPECT_EQ(displays->main, 3u);
    EXPECT_EQ(windows->moves, moves);
    restore();
    EXPECT_EQ(displays->origins(), before);
}

TEST_F(DesktopTakeoverTest, MirrorThenRestorePutsTheLayoutBackWithoutMovingWindows) {
    EXPECT_EQ(takeover.mirrorPhysicalDisplays(3), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(displays->mirroring, (std::map<std::uint32_t, std::uint32_t>{{1, 3}, {2, 3}}));
    EXPECT_EQ(displays->main, 3u);
    EXPECT_TRUE(takeover.stopMirroring());
    EXPECT_TRUE(displays->mirroring.empty());
    EXPECT_FALSE(takeover.stopMirroring());
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(windows->moves, 0);
    EXPECT_EQ(displays->origins(), before);
    EXPECT_EQ(displays->main, 1u);
}

TEST_F(DesktopTakeoverTest, AMirrorKeepingWindowsPutsEachBackInsideItsOwnDisplay) {
    DesktopTakeover keeping{std::make_shared<WindowRestorer>(desktop.windowAccess()), desktop.displayList(),
                            desktop.displayConfigurator(), clock, {.windowsWhileMirroring = true}};
    const auto frames = windows->frames;
    ASSERT_EQ(keeping.mirrorPhysicalDisplays(3).size(), 2u);
    // The window manager pulls every window inside the smaller screen.
    for (auto& [id, frame] : windows->frames) frame.x = frame.y = 0;
    EXPECT_TRUE(keeping.stopMirroring());
    EXPECT_EQ(inVirtualTime(*clock, [&] { return keeping.restore(); }), 2);
    EXPECT_EQ(windows->frames, frames);
}

TEST_F(DesktopTakeoverTest, MirrorWithNoPhysicalDisplaySavesNothing) {
    displays->unplug(1);
    displays->unplug(2);
    displays->main = 3;
    EXPECT_TRUE(takeover.mirrorPhysicalDisplays(3).empty());
    EXPECT_FALSE(takeover.isArranged());
    EXPECT_FALSE(takeover.stopMirroring());
}

TEST_F(DesktopTakeoverTest, MirrorAfterTakeoverKeepsTheTakeoversSavedState) {
    takeOver();
    EXPECT_EQ(takeover.mirrorPhysicalDisplays(3).size(), 2u);
    inVirtualTime(*clock, [&] { takeover.restoreEverything(); });
    EXPECT_TRUE(displays->mirroring.empty());
    EXPECT_EQ(displays->origins(), before);
    EXPECT_EQ(displays->main, 1u);
}

TEST_F(DesktopTakeoverTest, AMirrorThatFailsLeavesNothingMirroring) {
    displays->completeFails = true;
    EXPECT_TRUE(takeover.mirrorPhysicalDisplays(3).empty());
    EXPECT_FALSE(takeover.stopMirroring());
}

TEST_F(DesktopTakeoverTest, StopMirroringEndsTheDisplaysOfEveryMirrorSoFar) {
    displays->add(4, {4712, 0, 800, 600});
    takeover.mirrorPhysicalDisplays(3);
    displays->unplug(4);
    EXPECT_EQ(takeover.mirrorPhysicalDisplays(3), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(takeover.stopMirroring());
    EXPECT_TRUE(displays->mirroring.empty());
}

TEST_F(DesktopTakeoverTest, AnUnreadableDisplayListFailsQuietly) {
    displays->failure = PlatformError("X11", 1, "display list failed");
    EXPECT_EQ(takeOver(), 0);
    EXPECT_TRUE(takeover.mirrorPhysicalDisplays(3).empty());
    EXPECT_TRUE(DesktopTakeover::activeDisplays(*displays).empty());
    EXPECT_FALSE(DesktopTakeover::primaryPhysicalDisplay(*displays, 3));
    EXPECT_EQ(takeover.restore(), 0);
}

TEST(WindowRestorerTest, AWindowIsPositionedOnlyAfterItsSizeWasSet) {
    auto windows = std::make_shared<FakeWindows>();
    windows->frames[11] = {100, 100, 800, 600};
    windows->frames[12] = {300, 100, 800, 600};
    windows->stuck = 12;
    WindowRestorer restorer{windows};
    const auto snapshots = restorer.snapshot({0, 0, 1920, 1080});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(restorer.restore(snapshots, {0, 0, 0, 1080}, {0, 0, 1280, 800}), 0);
    EXPECT_EQ(restorer.restore(snapshots, {0, 0, 1920, 1080}, {0, 0, 1280, 800}), 1);
    EXPECT_EQ(windows->frames[12], (DisplayRect{300, 100, 800, 600}));
}

} // namespace
} // namespace quillmoor
