#include "EncodeTestSupport.hpp"

#include "core/encode/VideoEncoder.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>

namespace quillmoor {
namespace {

using testing::annexBPackets;
using testing::blockFrame;
using testing::decode;
using testing::expectedPicture;
using testing::meanDifference;
using testing::nalTypes;
using testing::noiseFrame;

constexpr int h264Idr = 5;
constexpr int hevcIdrWithLeading = 19;
constexpr int hevcIdrNoLeading = 20;

/// Two threads, so that tests stay light on a shared machine (x265 would otherwise take every core).
std::shared_ptr<EncoderSessionFactory> lightFactory() {
    static auto factory = std::make_shared<FfmpegEncoderFactory>(FfmpegEncoderFactory::Options{2});
    return factory;
}

/// Everything an encoder reports, for the test thread to wait on.
class Collector {
public:
    explicit Collector(VideoEncoder& encoder) {
        encoder.setOnFormat([this](const VideoFormat& format) { formats_.add(format); });
        encoder.setOnFrame([this](EncodedFrame frame) { frames_.add(std::move(frame)); });
    }

    [[nodiscard]] bool waitForFrames(std::size_t count) { return frames_.waitForCount(count, std::chrono::seconds(60)); }

    std::vector<EncodedFrame> frames() { return frames_.all(); }
    std::vector<VideoFormat> formats() { return formats_.all(); }
    std::vector<Bytes> data() {
        std::vector<Bytes> out;
        for (auto& frame : frames()) out.push_back(frame.data);
        return out;
    }

private:
    testing::Recorder<EncodedFrame> frames_;
    testing::Recorder<VideoFormat> formats_;
};

/// Encodes one frame and waits until it is back, so that every frame goes in whatever the pipeline depth.
void encodeAndWait(VideoEncoder& encoder, Collector& collector, std::shared_ptr<const PixelBuffer> frame, int index,
                   bool forceKeyframe = false) {
    std::size_t before = collector.frames().size();
    ASSERT_TRUE(encoder.encode(std::move(frame), MediaTime::make(index, 60), forceKeyframe));
    ASSERT_TRUE(collector.waitForFrames(before + 1));
}

std::uint32_t captureFormat(Chroma chroma) {
    return chroma == Chroma::yuv422_10 ? PixelFormat::p210FullRange : PixelFormat::nv12FullRange;
}

std::vector<int> parameterSetTypes(const VideoFormat& format) {
    std::vector<int> types;
    for (const auto& set : format.parameterSets) {
        Bytes prefixed(4 + set.size());
        for (int i = 0; i < 4; ++i) prefixed[std::size_t(i)] = std::uint8_t(set.size() >> (24 - 8 * i));
        std::copy(set.begin(), set.end(), prefixed.begin() + 4);
        types.push_back(nalTypes(format.codec, prefixed).at(0));
    }
    return types;
}

bool isIdr(VideoCodec codec, const Bytes& frame) {
    auto types = nalTypes(codec, frame);
    auto idr = [&](int type) {
        return codec == VideoCodec::h264 ? type == h264Idr : type == hevcIdrWithLeading || type == hevcIdrNoLeading;
    };
    return std::any_of(types.begin(), types.end(), idr);
}

bool carriesParameterSetsOrDelimiters(VideoCodec codec, const Bytes& frame) {
    auto types = nalTypes(codec, frame);
    auto outOfBand = [&](int type) {
        return codec == VideoCodec::h264 ? type == 7 || type == 8 || type == 9 : type >= 32 && type <= 35;
    };
    return std::any_of(types.begin(), types.end(), outOfBand);
}

struct StreamCase {
    const char* name;
    VideoCodec codec;
    Chroma chroma;
    int width, height;
    std::vector<int> parameterSetTypes;
    int bitDepth;
    int chromaHeightDivisor;
    double tolerance;
};

// Flat blocks survive compression almost exactly; the tolerance is on the mean absolute difference, in the
// samples' own scale (10-bit samples are four times the 8-bit ones). The slightest format fault, full-range
// samples read as video range, is off by 6.5 on this content, and swapped or misplaced chroma by 19 or more.
// x264 shares each frame's rows out among its threads and its rate control then differs from run to run: the
// first predicted frame, starved by the keyframe before it, lands between 1.2 and 1.6.
const StreamCase streamCases[] = {
    {"H.264 4:2:0", VideoCodec::h264, Chroma::yuv420, 320, 240, {7, 8}, 8, 2, 3.0},
    {"HEVC 4:2:0", VideoCodec::hevc, Chroma::yuv420, 128, 96, {32, 33, 34}, 8, 2, 1.5},
    {"HEVC 4:2:2 10-bit", VideoCodec::hevc, Chroma::yuv422_10, 128, 96, {32, 33, 34}, 10, 1, 6.0},
};

TEST(VideoEncoder, FramesDecodeToTheirPixelsFromTheAnnouncedFormat) {
    constexpr int frameCount = 4;
    for (const auto& c : streamCases) {
        SCOPED_TRACE(c.name);
        auto encoder = VideoEncoder::create(
            EncoderConfig(c.width, c.height, 60, 4'000'000, c.codec, c.chroma, 1, 32), lightFactory());
        Collector collector(*encoder);
        EXPECT_FALSE(encoder->usesHardwareAcceleration());
        EXPECT_EQ(encoder->currentBitrate(), 4'000'000);
        for (int i = 0; i < frameCount; ++i)
            encodeAndWait(*encoder, collector, blockFrame(captureFormat(c.chroma), c.width, c.height, i), i);
        encoder->finish();

        auto formats = collector.formats();
        ASSERT_EQ(formats.size(), 1u) << "one format per encoder";
        const VideoFormat& format = formats[0];
        EXPECT_EQ(encoder->format(), format);
        EXPECT_EQ(format.codec, c.codec);
        EXPECT_EQ(format.pixelWidth, c.width);
        EXPECT_EQ(format.pixelHeight, c.height);
        EXPECT_EQ(format.nalLengthSize, 4);
        EXPECT_EQ(format.chroma, c.chroma);
        EXPECT_FALSE(format.hardwareEncoded);
        EXPECT_EQ(parameterSetTypes(format), c.parameterSetTypes);

        auto frames = collector.frames();
        ASSERT_EQ(frames.size(), std::size_t(frameCount));
        for (int i = 0; i < frameCount; ++i) {
            EXPECT_EQ(frames[i].pts, MediaTime::make(i, 60));
            EXPECT_EQ(frames[i].isKeyframe, i == 0) << "frame " << i;
            EXPECT_FALSE(carriesParameterSetsOrDelimiters(c.codec, frames[i].data)) << "frame " << i;
            EXPECT_GE(frames[i].encodeSeconds, 0);
            EXPECT_GT(frames[i].submittedMicros, 0u);
        }

        if (c.codec == VideoCodec::h264) {
            // libx264 writes its settings into the first frame: the low-latency ones must all have reached it
            // (its fastest preset would otherwise turn CABAC off).
            std::string first(frames[0].data.begin(), frames[0].data.end());
            for (const char* setting : {"cabac=1", "bframes=0", "keyint=600", "rc_lookahead=0", "qpmax=32"})
                EXPECT_NE(first.find(setting), std::string::npos) << setting;
        }

        auto pictures = decode(c.codec, annexBPackets(format, collector.data()));
        ASSERT_EQ(pictures.size(), std::size_t(frameCount));
        for (int i = 0; i < frameCount; ++i) {
            const auto& picture = pictures[i];
            EXPECT_EQ(picture.bitDepth, c.bitDepth);
            EXPECT_EQ(picture.chromaHeight, (c.height + c.chromaHeightDivisor - 1) / c.chromaHeightDivisor);
            EXPECT_TRUE(picture.fullRange);
            EXPECT_TRUE(picture.bt709Primaries);
            EXPECT_TRUE(picture.srgbTransfer);
            EXPECT_LT(meanDifference(picture, expectedPicture(captureFormat(c.chroma), c.width, c.height, i)),
                      c.tolerance)
                << "frame " << i;
        }
    }
}

TEST(VideoEncoder, AForcedKeyframeIsAnIdrThatDecodesOnItsOwn) {
    for (const auto& c : streamCases) {
        if (c.chroma != Chroma::yuv420) continue;
        SCOPED_TRACE(c.name);
        auto encoder =
            VideoEncoder::create(EncoderConfig(c.width, c.height, 60, 4'000'000, c.codec, c.chroma), lightFactory());
        Collector collector(*encoder);
        constexpr int forced = 3;
        for (int i = 0; i < 5; ++i)
            encodeAndWait(*encoder, collector, blockFrame(PixelFormat::nv12FullRange, c.width, c.height, i), i,
                          i == forced);
        encoder->finish();
        auto frames = collector.frames();
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_TRUE(frames[forced].isKeyframe);
        EXPECT_FALSE(frames[forced - 1].isKeyframe);
        EXPECT_TRUE(isIdr(c.codec, frames[forced].data));

        auto alone = decode(c.codec, annexBPackets(*encoder->format(), {frames[forced].data}));
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_LT(meanDifference(alone[0], expectedPicture(PixelFormat::nv12FullRange, c.width, c.height, forced)),
                  c.tolerance);
    }
}

TEST(VideoEncoder, DisplayP3ChangesOnlyThePrimariesTag) {
    auto encoder = VideoEncoder::create(EncoderConfig(64, 64, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420, 1,
                                                      std::nullopt, ColorSpace::displayP3),
                                        lightFactory());
    Collector collector(*encoder);
    encodeAndWait(*encoder, collector, blockFrame(PixelFormat::nv12FullRange, 64, 64, 0), 0);
    encoder->finish();
    auto pictures = decode(VideoCodec::h264, annexBPackets(*encoder->format(), collector.data()));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(pictures[0].p3Primaries);
    EXPECT_TRUE(pictures[0].srgbTransfer);
    EXPECT_TRUE(pictures[0].fullRange);
}

TEST(VideoEncoder, FinishWhileAnotherThreadEncodesEndsCleanly) {
    auto encoder = VideoEncoder::create(EncoderConfig(64, 64, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420, 4),
                                        lightFactory());
    auto frame = blockFrame(PixelFormat::nv12FullRange, 64, 64, 0);
    std::atomic<int> taken{0};
    std::atomic<bool> refusedAfterFinish{false};
    std::atomic<bool> finished{false};
    std::thread feeder([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; !refusedAfterFinish && std::chrono::steady_clock::now() < deadline; ++i) {
            bool wasFinished = finished;
            std::int64_t droppedBefore = encoder->dropped();
            bool accepted = encoder->encode(frame, MediaTime::make(i, 60), false);
            if (accepted) ++taken;
            if (wasFinished && !accepted && encoder->dropped() == droppedBefore) refusedAfterFinish = true;
        }
    });
    while (taken < 5) std::this_thread::yield();
    encoder->finish();
    finished = true;
    feeder.join();
    EXPECT_TRUE(refusedAfterFinish) << "frames after finish are refused";
}

TEST(VideoEncoder, DepthOneRefusesASecondQuickSubmissionUntilTheFirstIsBack) {
    // A large frame of noise keeps the encoder busy for milliseconds: long enough that the second submission
    // right behind it finds the pipeline full.
    auto encoder = VideoEncoder::create(EncoderConfig(1280, 720, 60, 20'000'000, VideoCodec::h264, Chroma::yuv420),
                                        lightFactory());
    Collector collector(*encoder);
    EXPECT_EQ(encoder->maxInFlight(), 1);
    auto first = noiseFrame(1280, 720, 1), second = noiseFrame(1280, 720, 2), third = noiseFrame(1280, 720, 3);
    EXPECT_TRUE(encoder->encode(first, MediaTime::make(0, 60), false));
    EXPECT_FALSE(encoder->encode(second, MediaTime::make(1, 60), false));
    EXPECT_EQ(encoder->dropped(), 1);
    ASSERT_TRUE(collector.waitForFrames(1));
    EXPECT_TRUE(encoder->encode(third, MediaTime::make(2, 60), false));
    encoder->finish();
    EXPECT_EQ(collector.frames().size(), 2u) << "finish delivers the pending frame";
    EXPECT_EQ(encoder->dropped(), 1);
}

TEST(VideoEncoder, AfterFinishNothingIsTakenAndNothingCounted) {
    auto encoder =
        VideoEncoder::create(EncoderConfig(64, 64, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420), lightFactory());
    encoder->finish();
    EXPECT_FALSE(encoder->encode(blockFrame(PixelFormat::nv12FullRange, 64, 64, 0), MediaTime::make(0, 60), false));
    EXPECT_EQ(encoder->dropped(), 0);
    EXPECT_FALSE(encoder->setBitrate(500'000));
    EXPECT_EQ(encoder->currentBitrate(), 1'000'000);
    encoder->finish();
}

TEST(VideoEncoder, AFrameThatDoesNotFitTheSessionFailsAndGivesItsSlotBack) {
    auto encoder =
        VideoEncoder::create(EncoderConfig(64, 64, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420), lightFactory());
    try {
        encoder->encode(blockFrame(PixelFormat::nv12FullRange, 32, 32, 0), MediaTime::make(0, 60), false);
        FAIL() << "a frame of another size was taken";
    } catch (const EncoderError& error) {
        EXPECT_EQ(error.kind(), EncoderError::Kind::encodeFailed);
        EXPECT_STREQ(error.what(), ("encoder submit failed: " + std::to_string(-EINVAL)).c_str());
    }
    EXPECT_TRUE(encoder->encode(blockFrame(PixelFormat::nv12FullRange, 64, 64, 0), MediaTime::make(0, 60), false));
}

double averageSize(const std::vector<EncodedFrame>& frames, std::size_t from, std::size_t to) {
    double total = 0;
    for (std::size_t i = from; i < to; ++i) total += double(frames[i].data.size());
    return total / double(to - from);
}

TEST(VideoEncoder, ALowerLiveBitrateShrinksTheFrames) {
    constexpr int width = 640, height = 360, perSegment = 20, settled = 10;
    auto encoder = VideoEncoder::create(EncoderConfig(width, height, 30, 6'000'000, VideoCodec::h264, Chroma::yuv420),
                                        lightFactory());
    Collector collector(*encoder);
    for (int i = 0; i < perSegment; ++i) encodeAndWait(*encoder, collector, noiseFrame(width, height, i), i);
    ASSERT_TRUE(encoder->setBitrate(600'000));
    EXPECT_EQ(encoder->currentBitrate(), 600'000);
    for (int i = perSegment; i < 2 * perSegment; ++i) encodeAndWait(*encoder, collector, noiseFrame(width, height, i), i);
    encoder->finish();
    auto frames = collector.frames();
    ASSERT_EQ(frames.size(), std::size_t(2 * perSegment));
    double high = averageSize(frames, settled, perSegment);
    double low = averageSize(frames, perSegment + settled, 2 * perSegment);
    EXPECT_LT(low, high * 0.5) << "high " << high << " bytes per frame, low " << low;
}

TEST(VideoEncoder, HevcCannotChangeItsBitrateWhileRunning) {
    auto encoder =
        VideoEncoder::create(EncoderConfig(128, 96, 60, 2'000'000, VideoCodec::hevc, Chroma::yuv420), lightFactory());
    EXPECT_FALSE(encoder->setBitrate(1'000'000));
    EXPECT_EQ(encoder->currentBitrate(), 2'000'000);
}

TEST(VideoEncoder, ReleasingAnEncoderWithFramesInsideStopsReporting) {
    auto encoder = VideoEncoder::create(EncoderConfig(1280, 720, 60, 20'000'000, VideoCodec::h264, Chroma::yuv420, 4),
                                        lightFactory());
    auto reported = std::make_shared<std::atomic<int>>(0);
    encoder->setOnFrame([reported](EncodedFrame) { ++*reported; });
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(noiseFrame(1280, 720, std::uint32_t(i)));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(encoder->encode(frames[i], MediaTime::make(i, 60), false));
    encoder.reset();
    EXPECT_LE(reported->load(), 4);
}

TEST(VideoEncoder, WithoutAGpuNothingIsHardwareEncodable) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a GPU";
    EXPECT_TRUE(VideoEncoder::hardwareEncodable().empty());
}

} // namespace
} // namespace quillmoor
