#include "core/display/RestorerWindowCarrier.hpp"
#include "core/display/WindowRestorer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/Eventually.hpp"
#include "testing/VirtualTime.hpp"
#include "platform/screen/AppWorkspace.hpp"
#include "platform/screen/WindowAccess.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

using testing::ManagedWindow;
using testing::PrivateXServer;
using testing::Sleeper;
using testing::WindowManager;

bool near(const DisplayRect& a, const DisplayRect& b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
           std::abs(a.height - b.height) <= 1;
}

std::string text(const std::optional<DisplayRect>& r) {
    if (!r) return "none";
    return "(" + std::to_string(r->x) + ", " + std::to_string(r->y) + ", " + std::to_string(r->width) + " x " +
           std::to_string(r->height) + ")";
}

/// Windows on Xvfb; with a window manager unless a test says otherwise.
class WindowsOnX : public ::testing::Test {
protected:
    explicit WindowsOnX(bool managed = true) {
        if (managed) manager = std::make_unique<WindowManager>(server.displayName());
        desktop = X11Desktop::open(server.displayName());
        access = desktop->windowAccess();
    }

    bool listed(xcb_window_t window) {
        for (const ApplicationWindows& application : access->applications())
            if (std::find(application.windows.begin(), application.windows.end(), window) != application.windows.end())
                return true;
        return false;
    }

    /// Waits (at most five seconds) until the window's outer frame is `expected`; the frame last seen otherwise.
    [[nodiscard]] std::optional<DisplayRect> waitForFrame(xcb_window_t window, const DisplayRect& expected) {
        std::optional<DisplayRect> seen;
        for (int i = 0; i < 500; ++i) {
            seen = access->frame(window);
            if (seen && near(*seen, expected)) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

    std::unique_ptr<ManagedWindow> open(ManagedWindow::Options options) {
        auto window = std::make_unique<ManagedWindow>(server.displayName(), options);
        // Managed means listed and framed: a frame measured before the window manager names its extents is off.
        EXPECT_TRUE(testing::eventually([&] { return listed(window->id()) && (!manager || window->framed()); }))
            << "the window was never managed";
        return window;
    }

    /// Gives the window this outer frame and waits until it has it.
    void place(const ManagedWindow& window, const DisplayRect& frame) {
        ASSERT_TRUE(access->setSize(window.id(), frame.width, frame.height));
        ASSERT_TRUE(access->setPosition(window.id(), frame.x, frame.y));
        const auto seen = waitForFrame(window.id(), frame);
        ASSERT_TRUE(seen && near(*seen, frame)) << "placed at " << text(seen) << ", wanted " << text(frame);
    }

    PrivateXServer server{PrivateXServer::Kind::xvfb, 2560, 1440};
    std::unique_ptr<WindowManager> manager;
    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<WindowAccess> access;
    Sleeper owner;
};

TEST_F(WindowsOnX, RestoreMovesRealWindowsByPlan) {
    struct Case {
        const char* name;
        DisplayRect frame;
        std::optional<WindowSize> remembered;
        DisplayRect from, to;
        DisplayRect expected;
    };
    const DisplayRect large{0, 0, 1920, 1080};
    const Case cases[] = {
        {"scaled into a smaller display", {100, 100, 800, 600}, {}, large, {0, 0, 1280, 800}, {67, 74, 800, 600}},
        {"regains a remembered size up to the target",
         {100, 100, 800, 600},
         WindowSize{1600, 1000},
         large,
         {0, 0, 1280, 800},
         {0, 0, 1280, 800}},
        {"wider than the target", {100, 100, 2000, 500}, {}, large, {0, 0, 1280, 800}, {0, 74, 1280, 500}},
        {"same rectangle, inside", {300, 200, 800, 600}, {}, large, large, {300, 200, 800, 600}},
        {"same rectangle, partly outside", {1500, 100, 800, 600}, {}, large, large, {1500, 100, 800, 600}},
        {"target away from the origin", {100, 100, 800, 600}, {}, large, {1280, 400, 1280, 800}, {1347, 474, 800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRestorer restorer{access};
        auto window = open({.x = int(c.frame.x), .y = int(c.frame.y), .pid = owner.pid()});
        if (c.remembered) {
            place(*window, {c.frame.x, c.frame.y, c.remembered->width, c.remembered->height});
            restorer.snapshot(c.from);
        }
        place(*window, c.frame);
        const std::vector<WindowSnapshot> snapshots = restorer.snapshot(c.from);
        ASSERT_EQ(snapshots.size(), 1u);
        const DisplayRect planned =
            WindowRestorer::plan(snapshots[0].frame, restorer.desiredSize(snapshots[0].identity).value(), c.from, c.to);
        EXPECT_TRUE(near(planned, c.expected)) << "planned " << text(planned);

        EXPECT_EQ(restorer.restore(snapshots, c.from, c.to), 1);
        const auto seen = waitForFrame(window->id(), c.expected);
        EXPECT_TRUE(seen && near(*seen, c.expected)) << "moved to " << text(seen);
    }
}

TEST_F(WindowsOnX, SnapshotTakesOrdinaryWindowsOfOtherApplicationsWhoseCornerIsInside) {
    Sleeper accessory, unnamed;
    const DisplayRect area{0, 0, 1000, 1000};
    auto inside = open({.x = 100, .y = 100, .pid = owner.pid(), .appClass = "Editor", .title = "notes.txt"});
    auto onRightEdge = open({.x = 1000, .y = 100, .pid = owner.pid()});
    auto own = open({.x = 200, .y = 200, .pid = getpid()});
    auto dock = open({.x = 300, .y = 300, .pid = accessory.pid(), .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    auto hidden = open({.x = 400, .y = 300, .pid = accessory.pid(), .skipTaskbar = true});
    auto nameless = open({.x = 500, .y = 500, .pid = unnamed.pid(), .appClass = ""});
    place(*inside, {100, 100, 500, 400});
    place(*onRightEdge, {1000, 100, 300, 300});
    place(*nameless, {500, 500, 300, 300});

    WindowRestorer restorer{access};
    const std::vector<WindowSnapshot> found = restorer.snapshot(area);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].identity, (WindowIdentity{owner.pid(), 0}));
    EXPECT_EQ(found[0].app, "Editor");
    EXPECT_EQ(found[0].title, "notes.txt");
    EXPECT_TRUE(near(found[0].frame, {100, 100, 500, 400})) << text(found[0].frame);
    EXPECT_EQ(found[0].element, inside->id());
    EXPECT_EQ(found[1].identity, (WindowIdentity{unnamed.pid(), 0}));
    EXPECT_EQ(found[1].app, "?");
    // The window on the edge counts in its application's list even where it is not taken.
    const auto wider = restorer.snapshot({0, 0, 1001, 1000});
    ASSERT_EQ(wider.size(), 3u);
    EXPECT_EQ(wider[1].identity, (WindowIdentity{owner.pid(), 1}));
    // This process's own window is taken only when asked for.
    const auto withOwn = restorer.snapshot(area, WindowRestorer::OwnWindows::taken);
    ASSERT_EQ(withOwn.size(), 3u);
    EXPECT_EQ(withOwn[1].identity, (WindowIdentity{getpid(), 0}));
    EXPECT_EQ(withOwn[1].element, own->id());
}

TEST_F(WindowsOnX, RemembersTheLargestAreaUntilItsProcessEnds) {
    Sleeper other;
    auto window = open({.x = 100, .y = 100, .pid = owner.pid()});
    auto kept = open({.x = 900, .y = 100, .pid = other.pid()});
    place(*kept, {900, 100, 300, 200});
    WindowRestorer restorer{access};
    const WindowIdentity identity{owner.pid(), 0};
    const struct {
        WindowSize placed, remembered;
    } steps[] = {{{800, 700}, {800, 700}}, {{1000, 500}, {800, 700}}, {{900, 800}, {900, 800}}};
    for (const auto& step : steps) {
        place(*window, {100, 100, step.placed.width, step.placed.height});
        restorer.snapshot({0, 0, 2560, 1440});
        const auto remembered = restorer.desiredSize(identity);
        ASSERT_TRUE(remembered);
        EXPECT_NEAR(remembered->width, step.remembered.width, 1);
        EXPECT_NEAR(remembered->height, step.remembered.height, 1);
    }
    owner.end();
    restorer.forgetDeadWindows();
    EXPECT_FALSE(restorer.desiredSize(identity));
    EXPECT_TRUE(restorer.desiredSize({other.pid(), 0}));
}

TEST_F(WindowsOnX, WindowsThatCannotBeReadOrMovedAreLeftOut) {
    WindowRestorer restorer{access};
    auto window = open({.x = 100, .y = 100, .pid = owner.pid()});
    place(*window, {100, 100, 400, 300});
    const auto snapshots = restorer.snapshot({0, 0, 1920, 1080});
    ASSERT_EQ(snapshots.size(), 1u);
    window.reset();
    EXPECT_EQ(restorer.restore(snapshots, {0, 0, 1920, 1080}, {0, 0, 1280, 800}), 0);
    EXPECT_FALSE(access->frame(0x7fffffff));
    EXPECT_FALSE(access->setSize(0x7fffffff, 100, 100));
}

TEST_F(WindowsOnX, TheCarrierMovesTheWindowsOfItsLastSnapshot) {
    RestorerWindowCarrier carrier{std::make_shared<WindowRestorer>(access), desktop->displayList()};
    const std::uint32_t screen = desktop->displayList()->mainDisplayID().value();
    EXPECT_EQ(carrier.displayBounds(screen), (DisplayRect{0, 0, 2560, 1440}));
    EXPECT_FALSE(carrier.displayBounds(screen + 1000));

    auto first = open({.x = 100, .y = 100, .pid = owner.pid()});
    auto second = open({.x = 1500, .y = 900, .pid = owner.pid()});
    // This process's window goes with the others: it stands on the display as theirs do.
    auto own = open({.x = 300, .y = 270, .pid = getpid()});
    place(*first, {100, 100, 800, 600});
    place(*second, {1500, 900, 300, 200});
    place(*own, {300, 270, 400, 300});
    EXPECT_EQ(carrier.snapshot({0, 0, 1920, 1080}), 3u);
    EXPECT_EQ(carrier.snapshot({0, 0, 1000, 1000}), 2u);
    EXPECT_EQ(carrier.restore({0, 0, 1920, 1080}, {0, 0, 1280, 800}), 2u);
    const auto seen = waitForFrame(first->id(), {67, 74, 800, 600});
    EXPECT_TRUE(seen && near(*seen, {67, 74, 800, 600})) << text(seen);
    const auto ownSeen = waitForFrame(own->id(), {200, 200, 400, 300});
    EXPECT_TRUE(ownSeen && near(*ownSeen, {200, 200, 400, 300})) << text(ownSeen);
    EXPECT_TRUE(near(access->frame(second->id()).value(), {1500, 900, 300, 200}));
}

class WindowsWithoutManager : public WindowsOnX {
protected:
    WindowsWithoutManager() : WindowsOnX(false) {}
};

TEST_F(WindowsWithoutManager, TopLevelWindowsAreTakenAndConfiguredDirectly) {
    auto window = open({.x = 100, .y = 100, .width = 800, .height = 600, .pid = owner.pid()});
    WindowRestorer restorer{access};
    const auto snapshots = restorer.snapshot({0, 0, 1920, 1080});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(near(snapshots[0].frame, {100, 100, 800, 600})) << text(snapshots[0].frame);
    EXPECT_EQ(restorer.restore(snapshots, {0, 0, 1920, 1080}, {0, 0, 1280, 800}), 1);
    const auto seen = waitForFrame(window->id(), {67, 74, 800, 600});
    EXPECT_TRUE(seen && near(*seen, {67, 74, 800, 600})) << text(seen);
}

TEST_F(WindowsWithoutManager, ActivationWaitsForTheWindowManagerOnTheDesktopsClock) {
    auto window = open({.x = 100, .y = 100, .width = 400, .height = 300, .pid = owner.pid()});
    auto clock = std::make_shared<ManualClock>();
    auto timed = X11Desktop::open(server.displayName(), clock);
    RunningApp app;
    app.pid = owner.pid();
    app.windows = {{window->id(), ""}};
    const auto start = clock->now();
    // No window manager makes the window active, so every poll is waited for: on the clock, in virtual time.
    EXPECT_FALSE(testing::inVirtualTime(*clock, [&] { return timed->appWorkspace()->activate(app, std::nullopt); }));
    EXPECT_GE(clock->now() - start, std::chrono::milliseconds(250));
}

} // namespace
} // namespace quillmoor
