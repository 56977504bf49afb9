// The viewers' side of the engine: hellos and the profile they agree on, input, and the capture → encode → send
// pipeline, on the fake desktop with scripted encoders and in-memory viewer connections (several viewers at
// once, or a backlog of a chosen size), in virtual time.
#include "Vantory_Server/engine/RetryBackoff.hpp"
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "Vantory_Server/tests/support/VideoProfiles.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "testing/FakeEncoderFactory.hpp"

#include <future>
#include <optional>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::FakeEncoderFactory;
using testing::logLine;
using testing::RecordingPeer;

using testing::h264;
using testing::hevc420;
using testing::hevc422;

Message hello(const std::string& name, std::vector<VideoProfile> profiles, std::int64_t version = 1,
              const FeatureSet& features = {}) {
    return Message(MessageType::hello,
                   ClientHello(version, name, "iPadOS", std::move(profiles), 2360, 1640, features).encoded());
}

class HostEngineViewerTest : public testing::HostEngineFixture {
protected:
    HostEngineViewerTest() {
        // Every profile within the ceilings is encodable here: the offers are HEVC 4:2:2, HEVC 4:2:0, H.264.
        FakeEncoderFactory::Script script;
        script.hardwareProfiles = {{VideoCodec::hevc, {0, std::nullopt}}, {VideoCodec::h264, {0, std::nullopt}}};
        encoders_ = std::make_shared<FakeEncoderFactory>(std::move(script));
        encoderFactory_ = encoders_;
    }
    ~HostEngineViewerTest() override {
        if (engine_) engine_->stop();
    }

    void start(HostConfiguration configuration, bool virtualDisplay = false) {
        configuration.useVirtualDisplay = virtualDisplay;
        engine_ = makeEngine(std::move(configuration));
        engine_->start();
        events_.take();
    }
    std::shared_ptr<RecordingPeer> viewer(const std::string& name) {
        auto peer = std::make_shared<RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine_, peer, name);
        return peer;
    }
    /// Waits for the log line, however many other lines come first.
    void awaitLine(const std::string& text) {
        events_.awaitEvent(logLine(text));
        EXPECT_EQ(count(text), 1) << text;
    }
    std::size_t count(const std::string& text) {
        const auto lines = events_.lines();
        return std::size_t(std::count(lines.begin(), lines.end(), text));
    }
    [[nodiscard]] bool awaitCount(const std::string& text, std::size_t n) {
        return testing::eventually([&] { return count(text) >= n; }, 60s);
    }
    /// Waits for the one cut to `megabits` Mbps that a backlog of at least `connectionBytes` makes. The line names
    /// the connection's backlog and whatever the viewer's own video queue still held when it was read, which
    /// depends on when that queue ran: only the connection's part is sure.
    void awaitBacklogCut(const std::string& megabits, std::int64_t connectionBytes) {
        const std::string start = "bitrate down to " + megabits + " Mbps (";
        const std::string end = "KB queued locally)";
        const auto queuedKilobytes = [&](const std::string& line) -> std::optional<std::int64_t> {
            if (!line.starts_with(start) || !line.ends_with(end) || line.size() == start.size() + end.size())
                return std::nullopt;
            const std::string figure = line.substr(start.size(), line.size() - start.size() - end.size());
            if (!std::all_of(figure.begin(), figure.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            return std::stoll(figure);
        };
        const auto cuts = [&] {
            std::vector<std::int64_t> found;
            for (const auto& line : events_.lines())
                if (const auto kilobytes = queuedKilobytes(line)) found.push_back(*kilobytes);
            return found;
        };
        ASSERT_TRUE(testing::eventually([&] { return !cuts().empty(); }, 60s)) << "never came: " << start << "..." << end;
        const auto found = cuts();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_GE(found.front(), connectionBytes / 1024) << "the connection's backlog counts";
    }
    /// The bitrate the encoders were last given.
    std::optional<EncoderPropertyValue> lastBitrateSet() const {
        std::optional<EncoderPropertyValue> last;
        for (const auto& [property, value] : encoders_->record.properties)
            if (property == EncoderProperty::averageBitRate) last = value;
        return last;
    }
    static ServerHello lastServerHello(RecordingPeer& peer) {
        const auto hellos = peer.sent(MessageType::serverHello);
        return hellos.empty() ? ServerHello() : ServerHello::decode(hellos.back().payload);
    }
    /// A captured frame of one colour, stamped later than every one before it.
    void emitFrame(Chroma chroma, int width, int height) {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(chroma), width, height);
        desktop_->screens->last->emit({pixels, ++frameMicros_, 0}, StreamOutputType::screen);
    }
    void advance(Clock::Duration by) {
        clock_->advance(by);
        drainMain();
    }
    std::string captureLine() const { return "capturing display 1: 1920x1080 px"; }
    /// A viewer watching, with the encoder its first frame made.
    std::shared_ptr<RecordingPeer> watchingWithEncoder(const std::string& name) {
        auto peer = viewer(name);
        awaitLine(captureLine());
        emitFrame(Chroma::yuv422_10, 64, 48);
        awaitLine("encoder: HEVC 64x48 @40Mbps 4:2:2 10-bit");
        return peer;
    }
    static Message latencyReport(float average, float peak) {
        NetworkReport report;
        report.bytesReceived = 500'000;
        report.framesReceived = 60;
        report.averageLatencyMilliseconds = average;
        report.peakLatencyMilliseconds = peak;
        return Message(MessageType::networkReport, report.encoded());
    }
    /// What an HEVC encoder of 64x48 frames puts out for a frame.
    static EncodedSample hevcSample(std::size_t bytes, bool keyframe, std::int64_t pts) {
        static const auto description = std::make_shared<StreamDescription>(
            StreamDescription{64, 48, {Bytes{0x40, 1}, Bytes{0x42, 1}, Bytes{0x44, 1}}, 4});
        return EncodedSample{Bytes(bytes, 7), !keyframe, MediaTime::make(pts, 1'000'000), description};
    }

    std::shared_ptr<FakeEncoderFactory> encoders_;
    std::shared_ptr<HostEngine> engine_;
    std::uint64_t frameMicros_ = Clock::micros();
};

TEST_F(HostEngineViewerTest, ViewersAgreeOnTheBestProfileEveryOneDecodesAndTheEncoderFollowsIt) {
    start(onFreePort());
    auto a = viewer("Phone A");
    awaitLine(captureLine());
    a->receive(hello("A", {hevc422, hevc420, h264}));
    awaitLine("hello from A (iPadOS): HEVC 4:2:2 10-bit, HEVC 4:2:0 8-bit, H.264 4:2:0 8-bit");
    EXPECT_EQ(count("profile now HEVC 4:2:2 10-bit (A)"), 0) << "the host starts on its best offer";
    EXPECT_EQ(lastServerHello(*a).selectedProfile.key(), hevc422.key());
    EXPECT_EQ(lastServerHello(*a).note, std::nullopt);
    EXPECT_EQ(lastServerHello(*a).resizesDisplay, false) << "the virtual display is off";
    emitFrame(Chroma::yuv422_10, 64, 48);
    awaitLine("encoder: HEVC 64x48 @40Mbps 4:2:2 10-bit");

    struct Step {
        const char* viewer;
        std::vector<VideoProfile> profiles;
        std::string profileLine;
        VideoProfile expected;
        std::optional<std::string> note;
    };
    const Step steps[] = {
        {"B", {h264}, "profile now H.264 4:2:0 8-bit (B)", h264, std::nullopt},
        {"C", {hevc420}, "no profile every viewer can decode; staying on H.264 4:2:0 8-bit", h264,
         "another viewer cannot decode HEVC 4:2:0 8-bit"},
    };
    std::vector<std::shared_ptr<RecordingPeer>> viewers{a};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.viewer);
        viewers.push_back(viewer(std::string("Phone ") + step.viewer));
        viewers.back()->receive(hello(step.viewer, step.profiles));
        awaitLine(step.profileLine);
        const ServerHello answer = lastServerHello(*viewers.back());
        EXPECT_EQ(answer.selectedProfile.key(), step.expected.key());
        EXPECT_EQ(answer.note, step.note);
    }
    ASSERT_TRUE(awaitCount(captureLine(), 2)) << "the change of profile restarts capture";
    EXPECT_EQ(desktop_->screens->made->pixelFormat, pixelFormat(Chroma::yuv420));
    emitFrame(Chroma::yuv420, 64, 48);
    awaitLine("codec changed -> H.264 4:2:0 8-bit, rebuilding encoder");
    awaitLine("encoder: H.264 64x48 @40Mbps 4:2:0 8-bit");

    a->receive(hello("A", {hevc422, hevc420, h264}));
    awaitLine("re-hello from A (iPadOS): HEVC 4:2:2 10-bit, HEVC 4:2:0 8-bit, H.264 4:2:0 8-bit");
    EXPECT_EQ(a->sent(MessageType::serverHello).size(), 2u) << "a second hello gets a fresh answer";
    EXPECT_EQ(lastServerHello(*a).note, "another viewer cannot decode HEVC 4:2:2 10-bit");
}

TEST_F(HostEngineViewerTest, AChromaOnlyChangeRebuildsTheEncoder) {
    start(onFreePort());
    auto a = viewer("Phone A");
    awaitLine(captureLine());
    a->receive(hello("A", {hevc422, hevc420}));
    emitFrame(Chroma::yuv422_10, 64, 48);
    awaitLine("encoder: HEVC 64x48 @40Mbps 4:2:2 10-bit");
    auto b = viewer("Phone B");
    b->receive(hello("B", {hevc420}));
    awaitLine("profile now HEVC 4:2:0 8-bit (B)");
    ASSERT_TRUE(awaitCount(captureLine(), 2));
    emitFrame(Chroma::yuv420, 64, 48);
    awaitLine("codec changed -> HEVC 4:2:0 8-bit, rebuilding encoder");
    awaitLine("encoder: HEVC 64x48 @40Mbps 4:2:0 8-bit");
}

TEST_F(HostEngineViewerTest, AHelloOfAnotherProtocolIsRefusedWithoutAnAnswer) {
    start(onFreePort());
    auto ipad = viewer("Tablet");
    ipad->receive(hello("iPad", {h264}, 2));
    awaitLine("refusing iPad: protocol 2, this host speaks 1");
    EXPECT_TRUE(ipad->wasCancelled());
    EXPECT_TRUE(ipad->sent(MessageType::serverHello).empty());
}

TEST_F(HostEngineViewerTest, AViewerIsToldWhenItsFirstChoiceIsNotOffered) {
    HostConfiguration configuration = onFreePort();
    configuration.chromaCeiling = Chroma::yuv420;
    configuration.shareClipboardAndFiles = false;
    start(configuration);
    auto a = viewer("Phone A");
    a->receive(hello("A", {hevc422, h264}));
    awaitLine("profile now H.264 4:2:0 8-bit (A)");
    const ServerHello answer = lastServerHello(*a);
    EXPECT_EQ(answer.note, "this host is not offering HEVC 4:2:2 10-bit");
    EXPECT_TRUE(answer.featureSet().empty()) << "sharing is off";
}

TEST_F(HostEngineViewerTest, SharingLinesNameTheDeviceAsItAuthenticatedNotAsItsHelloCallsItself) {
    start(onFreePort());
    auto a = viewer("Phone A");
    a->receive(hello("Mallory's phone", {h264}, 1, {Feature::files}));
    awaitLine("Phone A can browse this Mac's files");
    EXPECT_EQ(count("Mallory's phone can browse this Mac's files"), 0u);
    EXPECT_EQ(lastServerHello(*a).featureSet(), FeatureSet{Feature::files});
}

// With the virtual display on, capture waits for a display of the first viewer's size.
TEST_F(HostEngineViewerTest, AViewerThatNeverSaysItsSizeIsShownTheMainDisplayAfterTwoSeconds) {
    // No helper is given, so none can start: the geometry's display never comes, only the request matters here.
    const std::string fallbackLine = "no display size from Phone A; showing the main display";
    struct Case {
        const char* name;
        std::optional<DisplayGeometry> geometry;
        bool fallsBack;
    };
    const Case cases[] = {
        {"no geometry", std::nullopt, true},
        {"a geometry in time", DisplayGeometry{1180, 820, 2, 60}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine_) engine_->stop();
        start(onFreePort(), true);
        auto a = viewer("Phone A");
        if (c.geometry) a->receive(Message(MessageType::displayGeometry, c.geometry->encoded()));
        advance(std::chrono::seconds(2) - 1ms);
        EXPECT_EQ(count(fallbackLine), 0u) << "not before two seconds";
        advance(1ms);
        EXPECT_EQ(count(fallbackLine), c.fallsBack ? 1u : 0u);
        if (c.fallsBack) awaitLine(captureLine());
        else EXPECT_EQ(count(captureLine()), 0u);
    }
}

TEST_F(HostEngineViewerTest, InputIsInjectedEveryTimeButReportedToTheModelAtMostOnceASecond) {
    HostConfiguration configuration = onFreePort();
    configuration.logInput = true;
    start(configuration);
    std::vector<std::string> reported;
    std::mutex reportedLock;
    engine_->setOnViewerInput([&](const std::string& name) {
        std::lock_guard guard(reportedLock);
        reported.push_back(name);
    });
    auto a = viewer("Phone A");
    InputEvent move;
    move.kind = InputEvent::Kind::pointerMove;
    move.x = 0.5f;
    move.y = 0.5f;
    for (int i = 0; i < 3; ++i) a->receive(Message(MessageType::input, move.encoded()));
    a->receive(Message(MessageType::input, Bytes(3, 0)));
    advance(1100ms);
    a->receive(Message(MessageType::input, move.encoded()));
    EXPECT_EQ(desktop_->poster->mouse().size(), 4u) << "every decodable event is posted";
    EXPECT_EQ(count("input: pointerMove"), 4u);
    std::lock_guard guard(reportedLock);
    EXPECT_EQ(reported, (std::vector<std::string>{"Phone A", "Phone A"}));
}

TEST_F(HostEngineViewerTest, ALossySecondRaisesThePipelineDepth) {
    start(onFreePort());
    auto a = viewer("Phone A");
    awaitLine(captureLine());
    for (int i = 0; i < 10; ++i) emitFrame(Chroma::yuv422_10, 64, 48);
    EXPECT_EQ(encoders_->record.handlers.size(), 1u) << "at depth 1 the encoder holds one frame";
    advance(HostEngine::statisticsInterval);
    awaitLine("dropping 100% of frames, raising pipeline depth to 2");
    emitFrame(Chroma::yuv422_10, 64, 48);
    EXPECT_EQ(encoders_->record.handlers.size(), 2u) << "now a second frame fits";
}

// Capture asks before each frame: a busy encoder takes nothing, yet the frames it could not take still count as
// missed, so the pipeline deepens just as when captured frames were refused.
TEST_F(HostEngineViewerTest, ABusyEncoderHoldsCaptureBackAndStillRaisesThePipelineDepth) {
    start(onFreePort());
    auto a = viewer("Phone A");
    awaitLine(captureLine());
    const auto gate = desktop_->screens->last->gate;
    ASSERT_TRUE(gate);
    EXPECT_TRUE(gate(0)) << "no encoder yet: the first frame makes one";
    emitFrame(Chroma::yuv422_10, 64, 48);
    ASSERT_EQ(encoders_->record.handlers.size(), 1u);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(gate(0)) << "the encoder holds its one frame";
    advance(HostEngine::statisticsInterval);
    awaitLine("dropping 100% of frames, raising pipeline depth to 2");
    EXPECT_TRUE(gate(0)) << "a deeper pipeline has room";
    EXPECT_FALSE(gate(1)) << "but not beside a frame capture already took";
    emitFrame(Chroma::yuv422_10, 64, 48);
    EXPECT_EQ(encoders_->record.handlers.size(), 2u);
    EXPECT_FALSE(gate(0));
}

TEST_F(HostEngineViewerTest, CaptureFailuresBackOffTenTimesThenGiveUpOnce) {
    desktop_->screens->failStart = true;
    start(onFreePort());
    auto a = viewer("Phone A");
    std::string failed;
    ASSERT_TRUE(testing::eventually([&] {
        for (const auto& line : events_.lines())
            if (line.rfind("capture failed: ", 0) == 0) failed = line;
        return !failed.empty();
    }, 60s));
    for (int attempt = 1; attempt <= RetryBackoff::attemptLimit; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string restarting = "capture: restarting (attempt " + std::to_string(attempt) + ")";
        // The failure is logged before its restart is scheduled: time moves only once the restart waits.
        const auto due = clock_->now() + RetryBackoff::delay(attempt);
        ASSERT_TRUE(testing::eventually([&] { return clock_->hasTimerDueAt(due); }));
        advance(RetryBackoff::delay(attempt) - 1ms);
        EXPECT_EQ(count(restarting), 0u) << "not before its delay";
        advance(1ms);
        // The restart runs on the capture-control queue once the timer fires: wait for its line.
        ASSERT_TRUE(awaitCount(restarting, 1));
        EXPECT_EQ(count(restarting), 1u);
        ASSERT_TRUE(awaitCount(failed, std::size_t(attempt) + 1));
    }
    awaitLine("capture: giving up after 10 attempts");
    const HostEvent gaveUp{HostEvent::Failed{"Screen capture keeps failing. Check Screen Recording permission."}};
    auto events = events_.awaitEvent(gaveUp);
    EXPECT_EQ(std::count(events.begin(), events.end(), gaveUp), 1);
    desktop_->screens->stopHandler(std::make_exception_ptr(std::runtime_error("stray")));
    ASSERT_TRUE(awaitCount("capture stopped: stray", 1));
    advance(10s);
    events = events_.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), gaveUp), 1) << "a later failure does not repeat it";
    EXPECT_EQ(count("capture: giving up after 10 attempts"), 0u);
}

TEST_F(HostEngineViewerTest, AnEncoderRebuiltWithAFrameInsideAndABacklogFinishes) {
    FakeEncoderFactory::Script script;
    script.deliveredOnCompletion = EncodedSample{
        Bytes(1000, 7), false, MediaTime::make(1, 1'000'000),
        std::make_shared<StreamDescription>(StreamDescription{64, 48, {Bytes{0x67, 1}, Bytes{0x68, 2}}, 4})};
    encoders_ = std::make_shared<FakeEncoderFactory>(std::move(script));
    encoderFactory_ = encoders_;
    start(onFreePort());
    auto a = viewer("Phone A");
    a->videoBacklog = 300'000;
    awaitLine(captureLine());
    a->receive(hello("A", {h264}));
    awaitLine("profile now H.264 4:2:0 8-bit (A)");
    ASSERT_TRUE(awaitCount(captureLine(), 2));
    emitFrame(Chroma::yuv420, 64, 48);
    ASSERT_EQ(encoders_->record.handlers.size(), 1u) << "a frame is inside the encoder";
    // Finishing the old encoder delivers that frame; sending it finds the backlog and cuts the bitrate, which
    // takes the encoder lock.
    auto rebuilt = std::async(std::launch::async, [&] { emitFrame(Chroma::yuv420, 128, 96); });
    if (rebuilt.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "the rebuild never finished";
        std::abort();
    }
    awaitLine("frame size changed 64x48 -> 128x96, rebuilding encoder");
    awaitLine("encoder: H.264 128x96 @40Mbps 4:2:0 8-bit");
    ASSERT_NO_FATAL_FAILURE(awaitBacklogCut("24.0", 300'000));
    EXPECT_EQ(lastBitrateSet(), EncoderPropertyValue(std::int64_t(24'000'000)))
        << "the cut decided between the two encoders reaches the new one";
    // It goes out from the viewer's own video queue.
    ASSERT_TRUE(a->awaitSent(MessageType::videoFrame));
    EXPECT_EQ(a->sent(MessageType::videoFrame).size(), 1u);
}

// The controller and the encoder start together: cuts that took the last viewer's stream to the floor do not
// leave the next viewer's encoder at the ceiling with a controller that has nothing left to cut.
TEST_F(HostEngineViewerTest, ABacklogCutReachesTheEncoderOfAViewerWhoCameAfterCutsToTheFloor) {
    start(onFreePort());
    auto a = watchingWithEncoder("Phone A");
    for (int cut = 0; cut < 7; ++cut) a->receive(latencyReport(927, 990));
    awaitLine("bitrate down to 1.5 Mbps (latency 927ms)");
    a->leave();
    awaitLine("last viewer gone, restoring the desktop");
    drainCaptureControl();

    auto b = viewer("Phone B");
    b->videoBacklog = 300'000;
    ASSERT_TRUE(awaitCount(captureLine(), 2));
    emitFrame(Chroma::yuv422_10, 64, 48);
    ASSERT_TRUE(awaitCount("encoder: HEVC 64x48 @40Mbps 4:2:2 10-bit", 2));
    ASSERT_EQ(encoders_->record.handlers.size(), 2u);
    encoders_->record.handlers.back()(0, hevcSample(1000, true, 1));
    ASSERT_NO_FATAL_FAILURE(awaitBacklogCut("24.0", 300'000));
    EXPECT_EQ(lastBitrateSet(), EncoderPropertyValue(std::int64_t(24'000'000))) << "the new encoder took the cut";
}

// A viewer whose link takes nothing more: what waits for it is bounded in bytes too, whatever the frames' age.
// Past the bound every waiting frame goes, frames that refer to them are not queued, and the next it gets is a
// keyframe.
TEST_F(HostEngineViewerTest, WhatWaitsForAViewerIsBoundedInBytesAndAKeyframeFollowsWhatWasDropped) {
    start(onFreePort());
    auto a = viewer("Phone A");
    a->videoBacklog = ViewerVideoQueue::sendWindow(HostConfiguration::defaultBitrate);
    awaitLine(captureLine());
    std::int64_t pts = 0;
    const auto encodeOne = [&](bool keyframe) {
        const std::size_t before = encoders_->record.handlers.size();
        emitFrame(Chroma::yuv422_10, 64, 48);
        ASSERT_EQ(encoders_->record.handlers.size(), before + 1);
        encoders_->record.handlers.back()(0, hevcSample(1'000'000, keyframe, ++pts));
    };
    ASSERT_NO_FATAL_FAILURE(encodeOne(true));
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(encodeOne(false));
    awaitLine("video to Phone A fell behind; dropped 9 frames and sent a keyframe");
    ASSERT_NO_FATAL_FAILURE(encodeOne(false));
    ASSERT_NO_FATAL_FAILURE(encodeOne(true));
    a->videoBacklog = 0;
    ASSERT_NO_FATAL_FAILURE(encodeOne(false));
    ASSERT_TRUE(a->awaitSent(MessageType::videoFrame, 2));
    const auto frames = a->sent(MessageType::videoFrame);
    ASSERT_EQ(frames.size(), 2u) << "the keyframe and the frame after it";
    EXPECT_TRUE(frames[0].flags.contains(MessageFlags::keyframe));
    EXPECT_FALSE(frames[1].flags.contains(MessageFlags::keyframe));
}

// The viewer that held the others back leaves: the rest get the best profile they all decode again.
TEST_F(HostEngineViewerTest, WhenTheViewerThatLimitedTheProfileLeavesTheOthersGetTheBetterOne) {
    start(onFreePort());
    auto a = viewer("Phone A");
    awaitLine(captureLine());
    a->receive(hello("A", {hevc422, h264}));
    auto b = viewer("Phone B");
    b->receive(hello("B", {h264}));
    awaitLine("profile now H.264 4:2:0 8-bit (B)");
    b->leave();
    awaitLine("viewer disconnected: Phone B (1 remain)");
    awaitLine("profile now HEVC 4:2:2 10-bit (a viewer left)");
    ASSERT_TRUE(awaitCount(captureLine(), 3)) << "capture restarts for the new profile";
    EXPECT_EQ(desktop_->screens->made->pixelFormat, pixelFormat(Chroma::yuv422_10));
}

// A hardware encoder may refuse a new bitrate: the log says it kept its own, and the controller keeps it too, so
// the next cut is asked from there again.
TEST_F(HostEngineViewerTest, ABitrateTheEncoderRefusesIsLoggedAsRefused) {
    start(onFreePort());
    auto a = watchingWithEncoder("Phone A");
    encoders_->script.refusals[EncoderProperty::averageBitRate] = -12902;
    a->receive(latencyReport(200, 250));
    awaitLine("the encoder refused a bitrate of 24.0 Mbps (latency 200ms); it stays at 40.0 Mbps");
    EXPECT_EQ(count("bitrate down to 24.0 Mbps (latency 200ms)"), 0u);
    a->receive(latencyReport(200, 250));
    EXPECT_TRUE(awaitCount("the encoder refused a bitrate of 24.0 Mbps (latency 200ms); it stays at 40.0 Mbps", 2));
}

} // namespace
} // namespace quillmoor
