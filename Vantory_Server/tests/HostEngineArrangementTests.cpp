// How the desktop is arranged around the virtual display a viewer asked for, and put back when the viewer goes:
// a real display-helper session runs a shell script standing in for quillmoor-displayd, the desktop is the fake
// one (it can have a second monitor), time is virtual.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "testing/VirtualTime.hpp"

#include <future>

namespace quillmoor {
namespace {

using Mode = arrangement::DisplayMode;
using testing::logLine;
using testing::RecordingPeer;

// The helper makes display 5 for an iPad Air's shape and display 6 for a larger one; any other shape fails.
const std::string helperScript = R"(case "$2" in
1180) echo '{"ok":true,"displayID":5,"grantedScale":2,"pointWidth":1180,"pointHeight":820}' ;;
1366) echo '{"ok":true,"displayID":6,"grantedScale":2,"pointWidth":1366,"pointHeight":1024}' ;;
*) echo '{"ok":false,"error":"no room for this display"}'; exit 1 ;;
esac
exec cat >/dev/null)";

const DisplayGeometry airShape = DisplayGeometry::iPadAir11();
const DisplayGeometry proShape{1366, 1024, 2, 60};
const DisplayGeometry failingShape{1024, 768, 1, 60};

const DisplayRect secondScreen{1920, 0, 1920, 1080};
const DisplayRect firstVirtual{3840, 0, 1180, 820};
const DisplayRect secondVirtual{5020, 0, 1366, 1024};

const std::string mirroredOnOne = "screen is now showing the virtual display";
const std::string mirroredOnTwo = "screens are now showing the virtual display";
const std::string noScreenToMirror = "mirror: no physical display to mirror onto";
const std::string takeoverFallback =
    "takeover needs Accessibility permission to move windows; falling back to an extended display";
const std::string restored = "desktop restored";

class HostEngineArrangementTest : public testing::HostEngineFixture {
protected:
    HostEngineArrangementTest() { useHelper(helperScript); }
    ~HostEngineArrangementTest() override { finish(); }

    /// A fresh desktop: the main screen, the first virtual display the helper "makes", two windows on the main
    /// screen.
    void newDesktop(bool secondPhysical) {
        desktop_ = std::make_shared<testing::FakeDesktop>();
        if (secondPhysical) desktop_->displays->add(2, secondScreen);
        desktop_->displays->add(5, firstVirtual);
        desktop_->windows->frames = windowsBefore;
    }
    /// `onEvent`, when given, hears the engine's events in place of the test's log.
    void start(Mode mode, HostEngine::EventHandler onEvent = {}) {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = true;
        configuration.displayMode = mode;
        engine_ = makeEngine(configuration);
        if (onEvent) engine_->setOnEvent(std::move(onEvent));
        engine_->start();
        viewer_ = std::make_shared<RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine_, viewer_, "Test iPad");
    }
    /// The viewer asks for `geometry`; returns once the helper has answered and the engine has said so.
    void ask(const DisplayGeometry& geometry, const std::string& answer) {
        viewer_->receive(Message(MessageType::displayGeometry, geometry.encoded()));
        drainDisplaySession(*engine_);
        // The debounce and the spacing between helper starts; the helper's handshake waits on its own.
        clock_->advance(std::chrono::milliseconds(1250));
        // A mirrored display being replaced waits for mirroring to let go of it first.
        const auto pause = std::chrono::milliseconds(250);
        EXPECT_TRUE(testing::eventually(
            [&] {
                if (clock_->hasTimerDueAt(clock_->now() + pause)) clock_->advance(pause);
                const auto lines = events_.lines();
                return std::find(lines.begin(), lines.end(), answer) != lines.end();
            },
            std::chrono::seconds(60)))
            << answer;
    }
    /// The viewer leaves; returns once the desktop has been put back (its settle pause passing in virtual time).
    void leave() {
        testing::inVirtualTime(*clock_, [&] {
            viewer_->leave();
            events_.awaitEvent({HostEvent::DisplayChanged{std::nullopt}});
        });
    }
    void finish() {
        if (!engine_) return;
        testing::inVirtualTime(*clock_, [&] { engine_->stop(); });
        engine_.reset();
    }
    /// The lines about the arrangement, in order, since the last take.
    std::vector<std::string> arrangementLines() {
        std::vector<std::string> found;
        for (const std::string& line : events_.lines())
            for (const char* start : {"screen is ", "screens are ", "mirror:", "takeover ", "desktop "})
                if (line.rfind(start, 0) == 0) found.push_back(line);
        return found;
    }
    bool allWindowsWithin(const DisplayRect& area) {
        std::lock_guard guard(desktop_->windows->mutex);
        return std::all_of(desktop_->windows->frames.begin(), desktop_->windows->frames.end(),
                           [&](const auto& window) { return area.contains(window.second.x, window.second.y); });
    }
    std::map<WindowElement, DisplayRect> windows() {
        std::lock_guard guard(desktop_->windows->mutex);
        return desktop_->windows->frames;
    }

    const std::map<WindowElement, DisplayRect> windowsBefore{{11, {100, 100, 800, 600}}, {12, {400, 300, 600, 400}}};
    std::shared_ptr<HostEngine> engine_;
    std::shared_ptr<RecordingPeer> viewer_;
};

TEST_F(HostEngineArrangementTest, MirroringSaysHowManyScreensShowTheVirtualDisplayAndExtendingSaysNothing) {
    struct Case {
        const char* name;
        Mode mode;
        bool secondPhysical;
        bool mainUnplugged;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"extend", Mode::extend, false, false, {}},
        {"mirror onto the one screen", Mode::mirror, false, false, {mirroredOnOne, restored}},
        {"mirror onto two screens", Mode::mirror, true, false, {mirroredOnTwo, restored}},
        {"mirror with no screen", Mode::mirror, false, true, {noScreenToMirror}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDesktop(c.secondPhysical);
        if (c.mainUnplugged) desktop_->displays->unplug(1);
        start(c.mode);
        ask(airShape, "capturing display 5: 1180x820 px");
        drainCaptureControl();
        leave();
        EXPECT_EQ(arrangementLines(), c.expected);
        EXPECT_TRUE(desktop_->displays->mirroring.empty()) << "no screen mirrors once the viewer has gone";
        EXPECT_EQ(windows(), windowsBefore);
        finish();
        events_.take();
        // The next case's helper starts without waiting out this one's restart spacing.
        clock_->advance(std::chrono::seconds(11));
    }
}

// The engine reports an arrangement once its lock is free, so whoever hears the report may call the engine again
// at once, here to put the desktop back, without waiting for the arrangement.
TEST_F(HostEngineArrangementTest, WhoHearsOfAnArrangementMayCallTheEngineAtOnce) {
    newDesktop(false);
    auto answered = std::make_shared<testing::Recorder<bool>>();
    start(Mode::mirror, [log = events_.handler(), answered, this](const HostEvent& event) {
        log(event);
        const auto* line = std::get_if<HostEvent::Log>(&event.value);
        if (!line || line->text != mirroredOnOne) return;
        auto restoring = std::async(std::launch::async, [engine = engine_, clock = clock_] {
            testing::inVirtualTime(*clock, [&] { engine->restoreDesktop(); });
        });
        answered->add(restoring.wait_for(testing::patience) == std::future_status::ready);
    });
    ask(airShape, "capturing display 5: 1180x820 px");
    EXPECT_EQ(answered->at(0), std::optional(true)) << "the arrangement reported while it held its lock";
    EXPECT_TRUE(desktop_->displays->mirroring.empty()) << "the desktop is back";
    leave();
}

TEST_F(HostEngineArrangementTest, TakeoverMovesTheWindowsOnceFollowsAReplacedDisplayAndPutsThemBack) {
    newDesktop(false);
    start(Mode::takeover);
    ask(airShape, "capturing display 5: 1180x820 px");
    ASSERT_TRUE(advanceUntilLine("desktop moved onto the virtual display (2 windows)"));
    EXPECT_EQ(desktop_->displays->mainDisplayID(), 5u);
    EXPECT_TRUE(allWindowsWithin(*desktop_->displays->bounds(5)));

    // A new shape replaces the display: the desktop follows it, nothing more is said about the arrangement; the
    // session carries the windows over after a settle pause.
    desktop_->displays->add(6, secondVirtual);
    ask(proShape, "capturing display 6: 1366x1024 px");
    ASSERT_TRUE(advanceUntilLine("windows: restored 2/2"));
    drainCaptureControl();
    EXPECT_EQ(desktop_->displays->mainDisplayID(), 6u);

    leave();
    EXPECT_EQ(arrangementLines(),
              (std::vector<std::string>{"desktop moved onto the virtual display (2 windows)", restored}));
    EXPECT_EQ(desktop_->displays->mainDisplayID(), 1u);
    EXPECT_EQ(windows(), windowsBefore);
}

TEST_F(HostEngineArrangementTest, TakeoverWithoutTheRightToMoveWindowsExtendsOnEveryStartAndRestoresNothing) {
    newDesktop(false);
    desktop_->windows->trusted = false;
    start(Mode::takeover);
    ask(airShape, "capturing display 5: 1180x820 px");
    drainCaptureControl();
    desktop_->displays->add(6, secondVirtual);
    ask(proShape, "capturing display 6: 1366x1024 px");
    drainCaptureControl();
    EXPECT_EQ(desktop_->displays->mainDisplayID(), 1u);
    leave();
    EXPECT_EQ(arrangementLines(), (std::vector<std::string>{takeoverFallback, takeoverFallback}));
    EXPECT_EQ(windows(), windowsBefore);
}

// A helper that fails to replace its display may have taken the captured display with it: capture then moves to
// the main display instead of restarting on a display that is gone, and the desktop is not arranged around it.
TEST_F(HostEngineArrangementTest, AFailedHelperMovesCaptureToTheMainDisplayOnlyWhenItsDisplayIsGone) {
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "the display went with the helper" : "the display is still there");
        newDesktop(false);
        start(Mode::mirror);
        ask(airShape, "capturing display 5: 1180x820 px");
        drainCaptureControl();
        events_.take();
        if (gone) desktop_->displays->unplug(5);
        ask(failingShape, "display helper failed: quillmoor-displayd: no room for this display");
        // The report has reached the engine, and what it queued for capture has run.
        drainDisplaySession(*engine_);
        drainCaptureControl();
        std::vector<std::string> expected{"display helper failed: quillmoor-displayd: no room for this display"};
        if (gone) expected.push_back("capturing display 1: 1920x1080 px");
        EXPECT_EQ(events_.lines(), expected);
        finish();
        events_.take();
        clock_->advance(std::chrono::seconds(11));
    }
}

// The last viewer's teardown ends mirroring and lets it settle before the desktop is put back, so the virtual
// display is no longer mirrored when it goes.
TEST_F(HostEngineArrangementTest, TheLastViewerLeavingEndsMirroringAndPausesBeforeTheDesktopIsPutBack) {
    newDesktop(false);
    start(Mode::mirror);
    ask(airShape, "capturing display 5: 1180x820 px");
    drainCaptureControl();
    ASSERT_EQ(arrangementLines(), std::vector<std::string>{mirroredOnOne});
    events_.take();
    const auto pauseEnds = clock_->now() + std::chrono::milliseconds(250);
    auto left = std::async(std::launch::async, [&] { viewer_->leave(); });
    ASSERT_TRUE(testing::eventually([&] { return clock_->hasTimerDueAt(pauseEnds); }, std::chrono::seconds(60)))
        << "the teardown pauses on the clock";
    EXPECT_TRUE(desktop_->displays->mirroring.empty()) << "mirroring ended before the pause";
    EXPECT_TRUE(arrangementLines().empty()) << "the desktop is put back only after it";
    clock_->advance(std::chrono::milliseconds(250));
    left.get();
    testing::inVirtualTime(*clock_, [&] { events_.awaitEvent({HostEvent::DisplayChanged{std::nullopt}}); });
    EXPECT_EQ(arrangementLines(), std::vector<std::string>{restored});
}

} // namespace
} // namespace quillmoor
