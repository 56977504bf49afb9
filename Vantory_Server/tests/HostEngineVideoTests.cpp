// A paired device watching over real QUIC on loopback: its hello, the stream format, keyframes (also of a screen
// that is not changing), pings and network reports, with the machine's own encoder on the fake desktop.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <cstring>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::logLine;
using testing::TestDevice;

class HostEngineVideoTest : public testing::HostEngineFixture {
protected:
    ~HostEngineVideoTest() override {
        if (engine_) engine_->stop();
    }
    std::shared_ptr<TestDevice> watching() {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = false;
        engine_ = makeEngine(configuration);
        engine_->start();
        const std::string code = paired_->beginPairing(PairingCode::generate());
        auto device = TestDevice::connect(configuration.port, keys_, SessionPurpose::display,
                                          TestDevice::answering(keys_, "Test Phone", SessionPurpose::display,
                                                                PairingCode::formatted(code)));
        const auto result = device->awaitResult();
        EXPECT_TRUE(result && result->accepted);
        events_.awaitEvent(logLine("capturing display 1: 1920x1080 px"));
        return device;
    }
    void emitFrame(int width, int height) {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), width, height);
        for (int plane = 0; plane < pixels->planeCount(); ++plane) {
            const auto& p = pixels->plane(plane);
            std::memset(p.data, plane == 0 ? 90 : 200, std::size_t(p.bytesPerRow) * std::size_t(p.height));
        }
        desktop_->screens->last->emit({pixels, Clock::micros(), 0}, StreamOutputType::screen);
    }

    DeviceKeys keys_;
    std::shared_ptr<HostEngine> engine_;
};

TEST_F(HostEngineVideoTest, ADeviceGetsTheFormatAndKeyframesAndItsReportsSteerTheBitrate) {
    auto device = watching();
    device->send(Message(MessageType::hello,
                         ClientHello(1, "Test Phone", "iPadOS", {VideoProfile::universal()}, 2360, 1640,
                                     {Feature::clipboard, Feature::terminal})
                             .encoded()));
    const auto hello = device->awaitMessage(MessageType::serverHello);
    ASSERT_TRUE(hello);
    const ServerHello answer = ServerHello::decode(hello->payload);
    EXPECT_EQ(answer.selectedProfile.key(), VideoProfile::universal().key());
    EXPECT_TRUE(answer.inputEnabled);
    EXPECT_FALSE(answer.resizesDisplay);
    EXPECT_EQ(answer.featureSet(), FeatureSet{Feature::clipboard}) << "a display viewer is never offered a terminal";

    emitFrame(320, 200);
    const auto formatMessage = device->awaitMessage(MessageType::videoFormat);
    ASSERT_TRUE(formatMessage);
    const VideoFormat format = VideoFormat::decode(formatMessage->payload);
    EXPECT_EQ(format.codec, VideoCodec::h264);
    EXPECT_EQ(format.nalLengthSize, 4);
    EXPECT_EQ(format.parameterSets.size(), 2u) << "H.264 has a sequence and a picture parameter set";
    auto frames = device->awaitMessages(MessageType::videoFrame, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].flags.contains(MessageFlags::keyframe));
    const auto [header, data] = VideoFrameHeader::decode(frames[0].payload);
    EXPECT_EQ(header.ptsTimescale, 1'000'000) << "presentation times are monotonic microseconds";
    EXPECT_GT(header.captureMicros, 0u);
    EXPECT_FALSE(data.empty());

    // Nothing new is captured: the kept frame is encoded again as the keyframe.
    const std::size_t timers = clock_->pendingTimers();
    device->send(Message(MessageType::keyframeRequest));
    ASSERT_TRUE(testing::eventually([&] { return clock_->pendingTimers() > timers; }, 60s)) << "the follow-up";
    clock_->advance(100ms);
    frames = device->awaitMessages(MessageType::videoFrame, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].flags.contains(MessageFlags::keyframe));

    NetworkReport report;
    report.bytesReceived = 500'000;
    report.framesReceived = 60;
    report.averageLatencyMilliseconds = 200;
    report.peakLatencyMilliseconds = 250;
    device->send(Message(MessageType::networkReport, report.encoded()));
    events_.awaitEvent(logLine("bitrate down to 24.0 Mbps (latency 200ms)"));
    const auto lines = events_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "bitrate down to 24.0 Mbps (latency 200ms)"), 1);
}

} // namespace
} // namespace quillmoor
