// The agents' own display coming to an end while a viewer may be watching it: capture lets go of it first, then
// the viewer goes back to the main display or to a virtual display of its own shape. Fake desktop, in-memory
// viewer, a shell script standing in for quillmoor-displayd, virtual time.
#include "Vantory_Server/tests/support/AgentsDisplayStandIn.hpp"
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "testing/VirtualTime.hpp"

#include <future>

namespace quillmoor {
namespace {

using testing::AgentsDisplayStandIn;
using testing::logLine;
using testing::RecordingPeer;

constexpr std::uint32_t agentsDisplay = 7;
const std::string backLine = "the agents' display is gone; back to the device's own";
const std::string agentsNote = "Showing an AI agent's 1280\u00d7800 display.";

Message helloFrom(const std::string& name) {
    return Message(MessageType::hello,
                   ClientHello(1, name, "iPadOS", {VideoProfile::universal()}, 2360, 1640, {}).encoded());
}

std::optional<std::string> noteOf(RecordingPeer& viewer) {
    const auto hellos = viewer.sent(MessageType::serverHello);
    return hellos.empty() ? std::nullopt : ServerHello::decode(hellos.back().payload).note;
}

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
        display_ = std::make_shared<AgentsDisplayStandIn>(agentsWatched ? std::optional(agentsDisplay) : std::nullopt);
        agentDisplay_ = display_;
        engine_ = makeEngine(configuration);
        engine_->start();
        viewer_ = std::make_shared<RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine_, viewer_, "Test iPad");
        // The agents' display's answer is taken up on the listener's queue, and starts capture from there.
        SerialQueue listener = HostEngineTestAccess::listenerQueue(*engine_);
        runAndWait(listener, [] {});
        drainCaptureControl();
        events_.take();
    }
    bool capturing() { return desktop_->screens->last && !*desktop_->screens->last->stopped; }

    std::shared_ptr<AgentsDisplayStandIn> display_;
    std::shared_ptr<HostEngine> engine_;
    std::shared_ptr<RecordingPeer> viewer_;
};

TEST_F(HostEngineAgentDisplayTest, AnEndNobodyWatchesLeavesCaptureAlone) {
    watch(false, false);
    ASSERT_TRUE(capturing());
    display_->ending();
    drainCaptureControl();
    EXPECT_TRUE(capturing());
    EXPECT_TRUE(events_.lines().empty());
}

TEST_F(HostEngineAgentDisplayTest, CaptureLetsGoBeforeTheEndAndMovesToTheMainDisplayAfterIt) {
    watch(false, true);
    ASSERT_TRUE(capturing());
    EXPECT_EQ(desktop_->screens->made->width, 1280);
    const auto stopped = desktop_->screens->last->stopped;
    display_->ending();
    EXPECT_TRUE(*stopped) << "capture has let go when the display is told it may go";
    desktop_->displays->unplug(agentsDisplay);

    display_->ended();
    events_.awaitEvent(logLine("capturing display 1: 1920x1080 px"));
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{backLine, "capturing display 1: 1920x1080 px"}));
}

// With the virtual display on, the shape the viewer asked for while it watched is made once the agents' display
// has gone, captured and arranged like any other.
TEST_F(HostEngineAgentDisplayTest, TheViewersOwnShapeIsMadeOnceTheAgentsDisplayHasGone) {
    watch(true, true);
    viewer_->receive(Message(MessageType::displayGeometry, DisplayGeometry::iPadAir11().encoded()));
    display_->ending();
    desktop_->displays->unplug(agentsDisplay);
    display_->ended();
    drainDisplaySession(*engine_);
    clock_->advance(std::chrono::milliseconds(250));
    events_.awaitEvent(logLine("screen is now showing the virtual display"));
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{"keeping the agents' display; 1180x820 applies once it goes",
                                                         backLine, "display now 1180\u00d7820 pt @2x (id 5)",
                                                         "capturing display 5: 1180x820 px",
                                                         "screen is now showing the virtual display"}));
}

// Making or giving back the agents' display can take seconds: a viewer is added without waiting for its answer,
// and what the viewer says meanwhile is answered once the answer is in.
TEST_F(HostEngineAgentDisplayTest, AddingAViewerNeverWaitsOnTheAgentsDisplay) {
    display_ = std::make_shared<AgentsDisplayStandIn>(agentsDisplay);
    display_->hold();
    agentDisplay_ = display_;
    engine_ = makeEngine(onFreePort());
    engine_->start();
    viewer_ = std::make_shared<RecordingPeer>();
    auto added = std::async(std::launch::async, [&] { HostEngineTestAccess::addViewer(*engine_, viewer_, "Test iPad"); });
    const bool addedAtOnce = added.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!addedAtOnce) display_->release();
    ASSERT_TRUE(addedAtOnce) << "adding the viewer waited for the agents' display";
    ASSERT_TRUE(display_->awaitQuestion());
    viewer_->receive(helloFrom("iPad"));
    EXPECT_TRUE(viewer_->sent(MessageType::serverHello).empty()) << "the hello waits for the answer";
    display_->release();
    ASSERT_TRUE(viewer_->awaitSent(MessageType::serverHello));
    EXPECT_EQ(noteOf(*viewer_), agentsNote);
    events_.awaitEvent(logLine("capturing display 7: 1280x800 px"));
}

// The last viewer's teardown finishing while the next viewer is being set up, before or after the agents'
// display has answered, leaves that viewer watching the agents' display.
TEST_F(HostEngineAgentDisplayTest, AViewerArrivingAsTheLastOnesTeardownEndsStillWatchesTheAgentsDisplay) {
    for (const bool answerFirst : {false, true}) {
        SCOPED_TRACE(answerFirst ? "answered before the teardown ends" : "answered after the teardown ends");
        watch(false, true);
        std::promise<void> gate;
        captureControl_.post([opened = gate.get_future().share()] { opened.wait(); });
        viewer_->leave();
        events_.awaitEvent(logLine("last viewer gone, restoring the desktop"));
        display_->hold();
        auto next = std::make_shared<RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine_, next, "Test Phone");
        ASSERT_TRUE(display_->awaitQuestion());
        SerialQueue listener = HostEngineTestAccess::listenerQueue(*engine_);
        if (answerFirst) {
            display_->release();
            runAndWait(listener, [] {});
        }
        gate.set_value();
        drainCaptureControl();
        display_->release();
        runAndWait(listener, [] {});
        next->receive(helloFrom("Phone"));
        ASSERT_TRUE(next->awaitSent(MessageType::serverHello));
        EXPECT_EQ(noteOf(*next), agentsNote);
        drainCaptureControl();
        EXPECT_EQ(desktop_->screens->made->width, 1280) << "capturing the agents' display";
        EXPECT_TRUE(capturing());
        EXPECT_EQ(display_->leavings(), 0) << "the agents' display was never told its viewer left";
        testing::inVirtualTime(*clock_, [&] { engine_->stop(); });
        engine_.reset();
        events_.take();
    }
}

} // namespace
} // namespace quillmoor
