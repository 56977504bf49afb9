// The agents' own display coming to an end while a viewer may be watching it: capture lets go of it first, then
// the viewer goes back to the main display or to a virtual display of its own shape. Fake desktop, in-memory
// viewer, a shell script standing in for quillmoor-displayd, virtual time.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "testing/VirtualTime.hpp"

namespace quillmoor {
namespace {

using testing::logLine;
using testing::RecordingPeer;

constexpr std::uint32_t agentsDisplay = 7;
const std::string backLine = "the agents' display is gone; back to the device's own";

class HostEngineAgentDisplayTest : public testing::HostEngineFixture {
protected:
    HostEngineAgentDisplayTest() {
        desktop_->displays->add(agentsDisplay, {1920, 0, 1280, 800});
        desktop_->displays->add(5, {3200, 0, 1180, 820});
        useHelper(R"(echo '{"ok":true,"displayID":5,"grantedScale":2,"pointWidth":1180,"pointHeight":820}'
exec cat >/dev/null)");
    }
    ~HostEngineAgentDisplayTest() override {
        if (engine_) testing::inVirtualTime(*clock_, [&] { engine_->stop(); });
    }

    /// A viewer watching the agents' display when `agentsWatched`, else the display it would have anyway.
    void watch(bool virtualDisplay, bool agentsWatched) {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = virtualDisplay;
        engine_ = makeEngine(configuration);
        engine_->setWillArrangeForViewer(
            [agentsWatched] { return agentsWatched ? std::optional(agentsDisplay) : std::nullopt; });
        engine_->start();
        viewer_ = std::make_shared<RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine_, viewer_, "Test iPad");
        drainCaptureControl();
        events_.take();
    }
    bool capturing() { return desktop_->screens->last && !*desktop_->screens->last->stopped; }

    std::shared_ptr<HostEngine> engine_;
    std::shared_ptr<RecordingPeer> viewer_;
};

TEST_F(HostEngineAgentDisplayTest, AnEndNobodyWatchesLeavesCaptureAlone) {
    watch(false, false);
    ASSERT_TRUE(capturing());
    engine_->agentDisplayEnding();
    drainCaptureControl();
    EXPECT_TRUE(capturing());
    EXPECT_TRUE(events_.lines().empty());
}

TEST_F(HostEngineAgentDisplayTest, CaptureLetsGoBeforeTheEndAndMovesToTheMainDisplayAfterIt) {
    watch(false, true);
    ASSERT_TRUE(capturing());
    EXPECT_EQ(desktop_->screens->made->width, 1280);
    const auto stopped = desktop_->screens->last->stopped;
    engine_->agentDisplayEnding();
    EXPECT_TRUE(*stopped) << "capture has let go when the display is told it may go";
    desktop_->displays->unplug(agentsDisplay);

    engine_->agentDisplayEnded();
    events_.awaitEvent(logLine("capturing display 1: 1920x1080 px"));
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{backLine, "capturing display 1: 1920x1080 px"}));
}

// With the virtual display on, the shape the viewer asked for while it watched is made once the agents' display
// has gone, captured and arranged like any other.
TEST_F(HostEngineAgentDisplayTest, TheViewersOwnShapeIsMadeOnceTheAgentsDisplayHasGone) {
    watch(true, true);
    viewer_->receive(Message(MessageType::displayGeometry, DisplayGeometry::iPadAir11().encoded()));
    engine_->agentDisplayEnding();
    desktop_->displays->unplug(agentsDisplay);
    engine_->agentDisplayEnded();
    drainDisplaySession(*engine_);
    clock_->advance(std::chrono::milliseconds(250));
    events_.awaitEvent(logLine("screen is now showing the virtual display"));
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{"keeping the agents' display; 1180x820 applies once it goes",
                                                         backLine, "display now 1180\u00d7820 pt @2x (id 5)",
                                                         "capturing display 5: 1180x820 px",
                                                         "screen is now showing the virtual display"}));
}

} // namespace
} // namespace quillmoor
