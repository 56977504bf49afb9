// A paired device watching over real QUIC on loopback: its hello, the stream format, keyframes (also of a screen
// that is not changing), pings and network reports, and a device that stops reading for a while, with the
// machine's own encoder on the fake desktop.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/HeapInUse.hpp"
#include "testing/Recorder.hpp"

#include <cstring>
#include <map>
#include <random>
#include <set>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::logLine;
using testing::Recorder;
using testing::TestDevice;

/// The machine's encoder, telling the presentation time of each frame it puts out, in order: a test can then
/// tell a frame a viewer never got from one the encoder never made.
class OutputOrderedEncoders final : public EncoderSessionFactory {
public:
    Created create(EncoderSpecification specification, int width, int height, VideoCodec codec) override {
        Created created = machine_->create(specification, width, height, codec);
        if (created.session) created.session = std::make_unique<Session>(std::move(created.session), outputs);
        return created;
    }
    HardwareProfileSupport hardwareProfiles(VideoCodec codec) override { return machine_->hardwareProfiles(codec); }

    const std::shared_ptr<Recorder<std::int64_t>> outputs = std::make_shared<Recorder<std::int64_t>>();

private:
    class Session final : public EncoderSession {
    public:
        Session(std::unique_ptr<EncoderSession> session, std::shared_ptr<Recorder<std::int64_t>> outputs)
            : session_(std::move(session)), outputs_(std::move(outputs)) {}
        std::int32_t setProperty(EncoderProperty property, const EncoderPropertyValue& value) override {
            return session_->setProperty(property, value);
        }
        std::optional<bool> boolProperty(EncoderProperty property) const override {
            return session_->boolProperty(property);
        }
        std::int32_t prepare() override { return session_->prepare(); }
        std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, MediaTime pts, bool forceKeyframe,
                                 OutputHandler handler) override {
            auto told = [outputs = outputs_, handler](std::int32_t status, std::optional<EncodedSample> sample) {
                // Told once the encoder has room again for the next one.
                const std::optional<std::int64_t> pts =
                    status == 0 && sample ? std::optional(sample->pts.value) : std::nullopt;
                handler(status, std::move(sample));
                if (pts) outputs->add(*pts);
            };
            return session_->encodeFrame(std::move(frame), pts, forceKeyframe, std::move(told));
        }
        void completeFrames() override { session_->completeFrames(); }

    private:
        const std::unique_ptr<EncoderSession> session_;
        const std::shared_ptr<Recorder<std::int64_t>> outputs_;
    };

    const std::shared_ptr<EncoderSessionFactory> machine_ = VideoEncoder::defaultFactory();
};

/// A frame as a watching device read it, with the machine's monotonic clock then.
struct ReadFrame {
    std::int64_t pts;
    bool keyframe;
    std::uint64_t readMicros;
    std::size_t bytes;
};

/// A device's own decoder on what the host sends it: what it read, what it decoded (each with the machine's
/// monotonic clock then) and every failure, told from the device's queue and the decoder's threads.
class DecodingViewer {
public:
    DecodingViewer() {
        decoder_->setOnDecoded([decoded = decoded](std::shared_ptr<const DecodedImage>, MediaTime pts, double) {
            decoded->add({pts.value, false, Clock::micros(), 0});
        });
        decoder_->setOnError([failures = failures](const DecoderError& error) { failures->add(error.what()); });
    }
    ~DecodingViewer() { decoder_->invalidate(); }

    /// The device's handling of what the host sends, on its queue.
    std::function<void(const Message&)> handler() {
        return [this](const Message& message) {
            try {
                take(message);
            } catch (const std::exception& error) {
                failures->add(error.what());
            }
        };
    }

    const std::shared_ptr<Recorder<ReadFrame>> read = std::make_shared<Recorder<ReadFrame>>();
    const std::shared_ptr<Recorder<ReadFrame>> decoded = std::make_shared<Recorder<ReadFrame>>();
    const std::shared_ptr<Recorder<std::string>> failures = std::make_shared<Recorder<std::string>>();

private:
    void take(const Message& message) {
        if (message.type == MessageType::videoFormat) decoder_->setFormat(VideoFormat::decode(message.payload));
        if (message.type != MessageType::videoFrame) return;
        const auto [header, data] = VideoFrameHeader::decode(message.payload);
        read->add({header.ptsValue, message.flags.contains(MessageFlags::keyframe), Clock::micros(),
                   message.payload.size()});
        decoder_->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    }

    const std::shared_ptr<VideoDecoder> decoder_ = VideoDecoder::make();
};

/// A page of small dark glyphs on a light ground that scrolls three rows a frame, and a square of changing noise
/// that moves across it: detail everywhere and something new in every frame, as a document scrolled beside a
/// playing video.
class MovingDetail {
public:
    MovingDetail(int width, int height) : width_(width), height_(height), page_(std::size_t(width) * 2 * height) {
        std::mt19937 random(11);
        std::vector<std::uint64_t> glyphs(64);
        for (auto& glyph : glyphs) glyph = random();
        std::vector<std::uint8_t> cells(std::size_t(width / 8 + 1) * std::size_t(2 * height / 16 + 1));
        for (auto& cell : cells) cell = std::uint8_t(random() % glyphs.size());
        for (int row = 0; row < 2 * height; ++row) {
            for (int column = 0; column < width; ++column) {
                const std::uint64_t glyph =
                    glyphs[cells[std::size_t(row / 16) * std::size_t(width / 8 + 1) + std::size_t(column / 8)]];
                const int x = column % 8 - 1, y = row % 16 - 4;
                const bool ink = x >= 0 && x < 5 && y >= 0 && y < 7 && (glyph >> (y * 5 + x)) & 1;
                page_[std::size_t(row) * std::size_t(width) + std::size_t(column)] = ink ? 40 : 225;
            }
        }
    }

    std::shared_ptr<PixelBuffer> frame(int index) {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), width_, height_);
        const auto& luma = pixels->plane(0);
        for (int row = 0; row < height_; ++row) {
            const std::size_t source = std::size_t((row + 3 * index) % (2 * height_)) * std::size_t(width_);
            std::memcpy(luma.data + std::size_t(row) * std::size_t(luma.bytesPerRow), page_.data() + source,
                        std::size_t(width_));
        }
        const int left = (index * 12) % (width_ - noiseSide), top = (height_ - noiseSide) / 2;
        for (int row = top; row < top + noiseSide; ++row)
            for (int column = left; column < left + noiseSide; ++column)
                luma.data[std::size_t(row) * std::size_t(luma.bytesPerRow) + std::size_t(column)] =
                    std::uint8_t(noise_());
        const auto& chroma = pixels->plane(1);
        std::memset(chroma.data, 128, std::size_t(chroma.bytesPerRow) * std::size_t(chroma.height));
        return pixels;
    }

    static constexpr int noiseSide = 160;

private:
    const int width_;
    const int height_;
    std::vector<std::uint8_t> page_;
    std::mt19937 noise_{5};
};

class HostEngineVideoTest : public testing::HostEngineFixture {
protected:
    ~HostEngineVideoTest() override {
        if (engine_) engine_->stop();
    }
    std::shared_ptr<TestDevice> watching(std::int64_t bitrate = HostConfiguration::defaultBitrate) {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = false;
        configuration.bitrate = bitrate;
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
    static std::shared_ptr<PixelBuffer> flatFrame(int width, int height) {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), width, height);
        for (int plane = 0; plane < pixels->planeCount(); ++plane) {
            const auto& p = pixels->plane(plane);
            std::memset(p.data, plane == 0 ? 90 : 200, std::size_t(p.bytesPerRow) * std::size_t(p.height));
        }
        return pixels;
    }
    void emitFrame(int width, int height) {
        desktop_->screens->last->emit({flatFrame(width, height), Clock::micros(), 0}, StreamOutputType::screen);
    }

    /// Captures `pixels` now and returns once the encoder has put them out, so that every frame emitted is
    /// encoded; virtual time moves on by a frame when `timeMoves`.
    void emitAndEncode(const std::shared_ptr<PixelBuffer>& pixels,
                       const std::shared_ptr<Recorder<std::int64_t>>& encoded, bool timeMoves) {
        const std::size_t before = encoded->size();
        const std::uint64_t pts = Clock::micros();
        {
            std::lock_guard guard(capturedLock_);
            captured_.insert(std::int64_t(pts));
        }
        desktop_->screens->last->emit({pixels, pts, 0}, StreamOutputType::screen);
        ASSERT_TRUE(encoded->waitForCount(before + 1)) << "the encoder put the frame out";
        if (timeMoves) clock_->advance(frameInterval);
    }
    /// A frame of noise, which no encoder makes small.
    void emitNoise(const std::shared_ptr<Recorder<std::int64_t>>& encoded, bool timeMoves = true) {
        auto pixels = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), 640, 360);
        for (int plane = 0; plane < pixels->planeCount(); ++plane) {
            const auto& p = pixels->plane(plane);
            const std::size_t length = std::size_t(p.bytesPerRow) * std::size_t(p.height);
            for (std::size_t i = 0; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
                const std::uint64_t word = noise_();
                std::memcpy(p.data + i, &word, sizeof word);
            }
        }
        emitAndEncode(pixels, encoded, timeMoves);
    }
    /// When the content `frame` shows was captured, on the machine's monotonic clock: a keyframe made again of
    /// the last frame carries a time of its own, later than that frame's.
    std::int64_t capturedMicros(const ReadFrame& frame) {
        std::lock_guard guard(capturedLock_);
        auto content = captured_.upper_bound(frame.pts);
        return content == captured_.begin() ? 0 : *std::prev(content);
    }
    std::size_t count(const std::string& prefix) {
        const auto lines = events_.lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    /// Fifteen frames a second: enough to show the bounds, few enough to encode quickly.
    static constexpr auto frameInterval = std::chrono::microseconds(66'667);
    static constexpr int framesPerSecond = 15;

    DeviceKeys keys_;
    std::shared_ptr<HostEngine> engine_;
    std::mt19937_64 noise_{7};
    std::mutex capturedLock_;
    std::set<std::int64_t> captured_;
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

// A device that stops reading for twenty seconds of video (an app in the background, a stalled link) while the
// screen keeps changing: the host holds about a second of it, and when the device reads again it is shown what was
// already on its way, which is little, then a keyframe of the screen as it is, never a frame whose reference it
// missed. Each picture's age is taken on the machine's clock as the device reads it, the stale ones included.
TEST_F(HostEngineVideoTest, ADeviceThatStopsReadingForTwentySecondsIsShownTheScreenAsItIsWhenItReadsAgain) {
    constexpr std::int64_t bitrate = 4'000'000;
    const auto encoders = std::make_shared<OutputOrderedEncoders>();
    encoderFactory_ = encoders;
    auto device = watching(bitrate);
    device->send(Message(MessageType::hello,
                         ClientHello(1, "Test Phone", "iPadOS", {VideoProfile::universal()}, 320, 192, {}).encoded()));
    ASSERT_TRUE(device->awaitMessage(MessageType::serverHello));
    // The stream's format comes with the first frame.
    DecodingViewer viewer;
    device->setOnMessage(viewer.handler());
    // A still screen: what the device reads is little, so how far the host may send beyond it stays at its floor.
    const auto still = flatFrame(640, 360);
    for (int i = 0; i < framesPerSecond; ++i) ASSERT_NO_FATAL_FAILURE(emitAndEncode(still, encoders->outputs, true));
    ASSERT_TRUE(viewer.decoded->waitForCount(framesPerSecond)) << "the device watches";

    auto hold = device->holdReading();
    ASSERT_TRUE(hold->awaitHeld());
    const std::size_t readBefore = viewer.read->size();
    std::optional<std::int64_t> heapOnceBehind;
    for (int i = 0; i < 20 * framesPerSecond; ++i) {
        ASSERT_NO_FATAL_FAILURE(emitNoise(encoders->outputs));
        // Once the host drops frames the device's window and the host's are full: what it holds from then on
        // is what waits in its queue.
        if (!heapOnceBehind && count("video to Test Phone fell behind; dropped ") > 0)
            heapOnceBehind = testing::heapInUse();
    }
    ASSERT_TRUE(heapOnceBehind) << "the host dropped what the device could not take";
    EXPECT_LT(testing::heapInUse() - *heapOnceBehind, std::int64_t(8) << 20) << "the host holds a bounded backlog";
    EXPECT_EQ(count("video to Test Phone fell behind; dropped "), 1u) << "said at most once a minute";

    const auto encodedBefore = encoders->outputs->all();
    const std::set<std::int64_t> stale(encodedBefore.begin(), encodedBefore.end());
    const auto resumedMicros = std::int64_t(Clock::micros());
    hold->release();
    const auto firstFreshSince = [&](std::size_t start) -> std::optional<ReadFrame> {
        const auto read = viewer.read->all();
        const auto found = std::find_if(read.begin() + std::ptrdiff_t(start), read.end(),
                                        [&](const ReadFrame& frame) { return !stale.contains(frame.pts); });
        return found == read.end() ? std::nullopt : std::optional(*found);
    };
    std::optional<ReadFrame> fresh;
    const auto deadline = std::chrono::steady_clock::now() + testing::patience;
    while (!fresh && std::chrono::steady_clock::now() < deadline) {
        ASSERT_NO_FATAL_FAILURE(emitNoise(encoders->outputs, false));
        fresh = firstFreshSince(readBefore);
    }
    ASSERT_TRUE(fresh) << "the device is shown the screen again";
    EXPECT_TRUE(fresh->keyframe) << "the first picture sent after the stall is a keyframe";
    EXPECT_GE(capturedMicros(*fresh), resumedMicros) << "of the screen as it is";

    for (int i = 0; i < framesPerSecond; ++i) ASSERT_NO_FATAL_FAILURE(emitNoise(encoders->outputs));
    const auto outputs = encoders->outputs->all();
    ASSERT_TRUE(viewer.read->waitUntil([&](const std::vector<ReadFrame>& read) {
        return !read.empty() && read.back().pts == outputs.back();
    })) << "the device catches up";
    const auto read = viewer.read->all();
    ASSERT_TRUE(viewer.decoded->waitForCount(read.size())) << "every frame read is decoded";
    EXPECT_EQ(viewer.failures->all(), std::vector<std::string>{});
    std::map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < outputs.size(); ++i) position[outputs[i]] = i;
    std::size_t staleBytes = 0, largest = 0;
    for (std::size_t i = 1; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        if (position.at(read[i].pts) != position.at(read[i - 1].pts) + 1) {
            EXPECT_TRUE(read[i].keyframe) << "after a frame the device never got comes a keyframe";
        }
        largest = std::max(largest, read[i].bytes);
        if (i < readBefore) continue;
        if (stale.contains(read[i].pts))
            staleBytes += read[i].bytes;
        else
            EXPECT_GE(capturedMicros(read[i]), resumedMicros) << "nothing older than the resume follows the keyframe";
    }
    // What was on its way: what the device had read and not yet handled when it stopped, and its receive window,
    // both at their floor, and what the host had given its connection, a quarter of a second at the bitrate, with
    // a frame of slack.
    const std::size_t hostWindow = std::size_t(ViewerVideoQueue::sendWindow(bitrate));
    EXPECT_LE(staleBytes, 2 * QUICDefaults::videoReceiveWindowFloor + hostWindow + largest);
    const auto ageMilliseconds = [&](const ReadFrame& frame) {
        return std::to_string((std::int64_t(frame.readMicros) - capturedMicros(frame)) / 1000);
    };
    RecordProperty("staleBytes", std::to_string(staleBytes));
    RecordProperty("firstPictureAfterTheStallAgeMilliseconds", ageMilliseconds(read[readBefore]));
    RecordProperty("freshKeyframeAgeMilliseconds", ageMilliseconds(*fresh));
}

// A link that carries no more than the floor of the bitrate range, and content that the encoder's quantiser ceiling
// cannot fit into it: the ceiling goes, and the stream keeps to the bitrate chosen instead of giving the link
// more than it carries.
TEST_F(HostEngineVideoTest, DetailedMovingContentAtTheFloorBitrateIsSentAtThatBitrate) {
    const auto encoders = std::make_shared<OutputOrderedEncoders>();
    encoderFactory_ = encoders;
    auto device = watching();
    device->send(Message(MessageType::hello,
                         ClientHello(1, "Test Phone", "iPadOS", {VideoProfile::universal()}, 1280, 800, {}).encoded()));
    ASSERT_TRUE(device->awaitMessage(MessageType::serverHello));
    DecodingViewer viewer;
    device->setOnMessage(viewer.handler());
    MovingDetail content(1280, 800);
    desktop_->screens->last->emit({content.frame(0), Clock::micros(), 0}, StreamOutputType::screen);
    ASSERT_TRUE(encoders->outputs->waitForCount(1));
    NetworkReport report;
    report.framesReceived = 30;
    report.averageLatencyMilliseconds = 900;
    report.peakLatencyMilliseconds = 990;
    for (int cut = 0; cut < 7; ++cut) device->send(Message(MessageType::networkReport, report.encoded()));
    events_.awaitEvent(logLine("bitrate down to 1.5 Mbps (latency 900ms)"));

    constexpr int framesPerSecond = 30, seconds = 10;
    const std::size_t before = encoders->outputs->size();
    for (int frame = 1; frame <= framesPerSecond * seconds; ++frame) {
        desktop_->screens->last->emit({content.frame(frame), Clock::micros(), 0}, StreamOutputType::screen);
        ASSERT_TRUE(encoders->outputs->waitForCount(before + std::size_t(frame))) << "the encoder put it out";
        clock_->advance(std::chrono::microseconds(1'000'000 / framesPerSecond));
    }
    EXPECT_EQ(count("the quantiser ceiling keeps the stream above 1.5 Mbps, rebuilding encoder without it"), 1u);
    const std::size_t sent = encoders->outputs->size();
    ASSERT_TRUE(viewer.read->waitForCount(sent)) << "the device reads every frame";
    const auto read = viewer.read->all();
    std::size_t bytes = 0;
    for (std::size_t i = before; i < read.size(); ++i) bytes += read[i].bytes - VideoFrameHeader::size;
    EXPECT_LE(double(bytes) * 8 / seconds, 1.6e6) << "bit/s";
    ASSERT_TRUE(viewer.decoded->waitForCount(sent)) << "every frame read is decoded";
    EXPECT_EQ(viewer.failures->all(), std::vector<std::string>{});
}

} // namespace
} // namespace quillmoor
