// The computer sleeping and waking under a connected device: logind on a private system bus announces it, the
// device watches over real QUIC on loopback with the machine's own encoder, the desktop is the fake one.
#include "Vantory_Server/tests/support/AgentsDisplayStandIn.hpp"
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <cstring>

namespace quillmoor {
namespace {

using testing::DeviceKeys;
using testing::logLine;
using testing::TestDevice;

const DisplayRect agentsDisplayBounds{1920, 0, 1280, 800};

class HostEngineWakeTest : public testing::HostEngineFixture {
protected:
    HostEngineWakeTest() { setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1); }
    ~HostEngineWakeTest() override { finish(); }

    /// A device watching display `watched` (the main one when none), with its first frame received.
    std::shared_ptr<TestDevice> watching(std::optional<std::uint32_t> watched) {
        desktop_ = std::make_shared<testing::FakeDesktop>();
        if (watched) desktop_->displays->add(*watched, agentsDisplayBounds);
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = false;
        agentDisplay_ = std::make_shared<testing::AgentsDisplayStandIn>(watched);
        engine_ = makeEngine(configuration);
        engine_->start();
        EXPECT_TRUE(logind_.awaitSleepListeners(1));
        // Each case pairs afresh, as a new device.
        keys_ = std::make_unique<DeviceKeys>();
        const std::string code = paired_->beginPairing(PairingCode::generate());
        auto device = TestDevice::connect(configuration.port, *keys_, SessionPurpose::display,
                                          TestDevice::answering(*keys_, "Test Phone", SessionPurpose::display,
                                                                PairingCode::formatted(code)));
        const auto result = device->awaitResult();
        EXPECT_TRUE(result && result->accepted);
        events_.awaitEvent(logLine(captureLine(watched.value_or(1))));
        emitFrame();
        EXPECT_EQ(device->awaitMessages(MessageType::videoFrame, 1).size(), 1u);
        return device;
    }
    static std::string captureLine(std::uint32_t display) {
        return display == 1 ? "capturing display 1: 1920x1080 px" : "capturing display " + std::to_string(display) +
                                                                         ": 1280x800 px";
    }
    void emitFrame() {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), 320, 200);
        for (int plane = 0; plane < pixels->planeCount(); ++plane) {
            const auto& p = pixels->plane(plane);
            std::memset(p.data, plane == 0 ? 90 : 200, std::size_t(p.bytesPerRow) * std::size_t(p.height));
        }
        desktop_->screens->last->emit({pixels, Clock::micros(), 0}, StreamOutputType::screen);
    }
    std::size_t count(const std::string& line) {
        const auto lines = events_.lines();
        return std::size_t(std::count(lines.begin(), lines.end(), line));
    }
    void finish() {
        if (engine_) engine_->stop();
        engine_.reset();
        events_.take();
    }

    testing::PrivateBus bus_;
    testing::FakeLogind logind_{bus_.address()};
    std::unique_ptr<DeviceKeys> keys_;
    std::shared_ptr<HostEngine> engine_;
};

// Capture starts again after a wake, on the display it was on while that still exists, else on the main one;
// video flows again either way.
TEST_F(HostEngineWakeTest, AWakeRestartsCaptureOnTheDisplayStillThereAndVideoFlowsAgain) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> watched;
        bool goneWhileAsleep;
        std::uint32_t capturedAfter;
    };
    const Case cases[] = {
        {"the main display", std::nullopt, false, 1},
        {"the agents' display, still there", 7, false, 7},
        {"the agents' display, gone while asleep", 7, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = watching(c.watched);
        const std::string after = captureLine(c.capturedAfter);
        const std::size_t before = count(after);
        logind_.announceSleep(true);
        events_.awaitEvent(logLine("system sleeping"));
        if (c.goneWhileAsleep) desktop_->displays->unplug(*c.watched);
        logind_.announceSleep(false);
        events_.awaitEvent(logLine("system woke, re-establishing"));
        ASSERT_TRUE(testing::eventually([&] { return count(after) == before + 1; }, std::chrono::seconds(60)))
            << after;
        EXPECT_EQ(count("capture: restarting (attempt 1)"), 0u) << "nothing failed on the way";
        emitFrame();
        EXPECT_EQ(device->awaitMessages(MessageType::videoFrame, 2).size(), 2u);
        finish();
    }
}

} // namespace
} // namespace quillmoor
