// The encoder's own rules against a scripted session: refusals and answers that no encoder on this machine
// gives (a refused property, a hardware encoder, a sample without a description), and outputs in an order the
// test decides.
#include "core/encode/VideoEncoder.hpp"
#include "testing/FakeEncoderFactory.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillmoor {
namespace {

using FakeFactory = testing::FakeEncoderFactory;
using Script = FakeFactory::Script;

EncoderConfig smallConfig(VideoCodec codec = VideoCodec::h264, std::optional<std::int64_t> qp = std::nullopt) {
    return EncoderConfig(64, 48, 60, 8'000'000, codec, Chroma::yuv420, 1, qp);
}

Script softwareOnly() {
    Script script;
    script.createStatus[EncoderSpecification::requireHardware] = -19;
    return script;
}

std::shared_ptr<const PixelBuffer> anyFrame() {
    return std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, 64, 48);
}

EncodedSample sample(std::optional<bool> notSync, std::vector<Bytes> sets = {{0x67}, {0x68}}) {
    auto description = std::make_shared<StreamDescription>();
    description->width = 64;
    description->height = 48;
    description->parameterSets = std::move(sets);
    description->nalUnitHeaderLength = 4;
    return {Bytes{0, 0, 0, 1, 0x65}, notSync, MediaTime::make(7, 600), description};
}

TEST(EncoderConfig, KeepsAChromaTheCodecCarriesAndADepthOfAtLeastOne) {
    struct Case {
        VideoCodec codec;
        Chroma chroma;
        std::int64_t depth;
        Chroma storedChroma;
        std::int64_t storedDepth;
    };
    const Case cases[] = {
        {VideoCodec::h264, Chroma::yuv422_10, 1, Chroma::yuv420, 1},
        {VideoCodec::hevc, Chroma::yuv422_10, 0, Chroma::yuv422_10, 1},
        {VideoCodec::hevc, Chroma::yuv420, -3, Chroma::yuv420, 1},
        {VideoCodec::h264, Chroma::yuv420, 6, Chroma::yuv420, 6},
    };
    for (const auto& c : cases) {
        EncoderConfig config(64, 48, 60, 1'000'000, c.codec, c.chroma, c.depth);
        EXPECT_EQ(config.chroma, c.storedChroma);
        EXPECT_EQ(config.maxInFlight, c.storedDepth);
    }
}

TEST(VideoEncoderRules, SetsThePropertiesInOrderWithTheirValues) {
    struct Case {
        VideoCodec codec;
        std::optional<std::int64_t> qp;
        std::vector<EncoderProperty> order;
    };
    using P = EncoderProperty;
    const std::vector<P> head{P::realTime,           P::allowFrameReordering, P::expectedFrameRate,
                              P::averageBitRate,     P::maxKeyFrameInterval,  P::profileLevel};
    auto join = [&](std::vector<P> tail) {
        auto all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {VideoCodec::h264, 32,
         join({P::h264EntropyMode, P::colorPrimaries, P::transferFunction, P::ycbcrMatrix, P::maxAllowedFrameQP,
               P::maxFrameDelayCount})},
        {VideoCodec::hevc, std::nullopt,
         join({P::colorPrimaries, P::transferFunction, P::ycbcrMatrix, P::maxFrameDelayCount})},
    };
    for (const auto& c : cases) {
        auto factory = std::make_shared<FakeFactory>(softwareOnly());
        VideoEncoder::create(smallConfig(c.codec, c.qp), factory);
        std::vector<P> order;
        std::map<P, EncoderPropertyValue> values;
        for (const auto& [property, value] : factory->record.properties) {
            order.push_back(property);
            values.emplace(property, value);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(values.at(P::realTime), EncoderPropertyValue(true));
        EXPECT_EQ(values.at(P::allowFrameReordering), EncoderPropertyValue(false));
        EXPECT_EQ(values.at(P::expectedFrameRate), EncoderPropertyValue(std::int64_t(60)));
        EXPECT_EQ(values.at(P::averageBitRate), EncoderPropertyValue(std::int64_t(8'000'000)));
        EXPECT_EQ(values.at(P::maxKeyFrameInterval), EncoderPropertyValue(std::int64_t(600)));
        EXPECT_EQ(values.at(P::colorPrimaries), EncoderPropertyValue(ColorPrimaries::itu709_2));
        EXPECT_EQ(values.at(P::transferFunction), EncoderPropertyValue(TransferFunction::sRGB));
        EXPECT_EQ(values.at(P::maxFrameDelayCount), EncoderPropertyValue(std::int64_t(0)));
        if (c.qp) {
            EXPECT_EQ(values.at(P::maxAllowedFrameQP), EncoderPropertyValue(*c.qp));
        }
        if (c.codec == VideoCodec::h264) {
            EXPECT_EQ(values.at(P::h264EntropyMode), EncoderPropertyValue(EntropyMode::cabac));
        }
    }
}

TEST(VideoEncoderRules, RefusedPropertiesAreFatalIgnoredOrWarnedAbout) {
    struct Case {
        EncoderProperty property;
        const char* error;  // nullptr: the encoder is made
        const char* stderrText;
    };
    const Case cases[] = {
        {EncoderProperty::realTime, "setting RealTime failed: -22", ""},
        {EncoderProperty::averageBitRate, "setting AverageBitRate failed: -22", ""},
        {EncoderProperty::profileLevel, "setting ProfileLevel failed: -22", ""},
        {EncoderProperty::ycbcrMatrix, "setting YCbCrMatrix failed: -22", ""},
        {EncoderProperty::h264EntropyMode, nullptr, ""},
        {EncoderProperty::maxAllowedFrameQP, nullptr, ""},
        {EncoderProperty::maxFrameDelayCount, nullptr, "warning: MaxFrameDelayCount unsupported\n"},
    };
    for (const auto& c : cases) {
        auto script = softwareOnly();
        script.refusals[c.property] = -22;
        auto factory = std::make_shared<FakeFactory>(script);
        ::testing::internal::CaptureStderr();
        std::shared_ptr<VideoEncoder> encoder;
        std::string error;
        try {
            encoder = VideoEncoder::create(smallConfig(VideoCodec::h264, 30), factory);
        } catch (const EncoderError& e) {
            EXPECT_EQ(e.kind(), EncoderError::Kind::propertyFailed);
            error = e.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(factory->record.completed, 1) << "the session is completed and dropped with the error";
        } else {
            ASSERT_TRUE(encoder) << error;
            EXPECT_TRUE(encoder->encode(anyFrame(), MediaTime::make(0, 60), false));
        }
    }
}

TEST(VideoEncoderRules, TriesHardwareFirstThenLowLatencyAndReportsTheSecondFailure) {
    struct Case {
        const char* name;
        std::int32_t hardwareStatus;
        std::int32_t softwareStatus;
        std::int32_t prepareStatus;
        std::size_t tries;
        const char* error;
        bool hardware;
    };
    const Case cases[] = {
        {"hardware made", 0, 0, 0, 1, nullptr, true},
        {"software made", -19, 0, 0, 2, nullptr, false},
        {"neither made", -19, -1094995529, 0, 2, "encoder session create failed: -1094995529", false},
        {"neither opens", 0, 0, -22, 2, "encoder session create failed: -22", false},
    };
    for (const auto& c : cases) {
        Script script;
        script.createStatus[EncoderSpecification::requireHardware] = c.hardwareStatus;
        script.createStatus[EncoderSpecification::lowLatencyRateControl] = c.softwareStatus;
        script.prepareStatus = c.prepareStatus;
        script.hardware = c.hardwareStatus == 0;
        auto factory = std::make_shared<FakeFactory>(script);
        try {
            auto encoder = VideoEncoder::create(smallConfig(), factory);
            EXPECT_FALSE(c.error) << c.name;
            EXPECT_EQ(encoder->usesHardwareAcceleration(), c.hardware) << c.name;
        } catch (const EncoderError& e) {
            EXPECT_EQ(e.kind(), EncoderError::Kind::sessionCreateFailed);
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
        EXPECT_EQ(factory->record.specifications.size(), c.tries) << c.name;
        EXPECT_EQ(factory->record.specifications.front(), EncoderSpecification::requireHardware) << c.name;
    }
}

TEST(VideoEncoderRules, ASizeBeyondThirtyTwoBitsIsRefusedBeforeAnySession) {
    auto factory = std::make_shared<FakeFactory>(softwareOnly());
    EncoderConfig config(std::int64_t(1) << 32, 48, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420);
    EXPECT_THROW(VideoEncoder::create(config, factory), EncoderError);
    EXPECT_TRUE(factory->record.specifications.empty());
}

TEST(VideoEncoderRules, OutputsGiveTheirSlotBackAndOnlySamplesWithADescriptionAreReported) {
    auto factory = std::make_shared<FakeFactory>(softwareOnly());
    auto encoder = VideoEncoder::create(smallConfig(), factory);
    std::vector<EncodedFrame> frames;
    std::vector<VideoFormat> formats;
    encoder->setOnFrame([&](EncodedFrame frame) { frames.push_back(std::move(frame)); });
    encoder->setOnFormat([&](const VideoFormat& format) { formats.push_back(format); });

    struct Step {
        const char* name;
        std::int32_t status;
        std::optional<EncodedSample> sample;
        std::size_t framesAfter;
    };
    EncodedSample undescribed = sample(false);
    undescribed.description = nullptr;
    Step steps[] = {
        {"an encode error", -5, std::nullopt, 0},
        {"a frame the encoder dropped", 0, std::nullopt, 0},
        {"a sample without description", 0, undescribed, 0},
        {"no sync flag: a keyframe", 0, sample(std::nullopt), 1},
        {"not sync", 0, sample(true), 2},
        {"another description later", 0, sample(false, {{0x67, 0x01}}), 3},
    };
    for (auto& step : steps) {
        ASSERT_TRUE(encoder->encode(anyFrame(), MediaTime::make(7, 600), false)) << step.name;
        EXPECT_FALSE(encoder->encode(anyFrame(), MediaTime::make(8, 600), false)) << step.name << ": depth is 1";
        factory->record.handlers.back()(step.status, std::move(step.sample));
        EXPECT_EQ(frames.size(), step.framesAfter) << step.name;
    }
    EXPECT_EQ(encoder->dropped(), 6);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].isKeyframe);
    EXPECT_FALSE(frames[1].isKeyframe);
    EXPECT_TRUE(frames[2].isKeyframe);
    EXPECT_EQ(frames[0].pts, MediaTime::make(7, 600));
    EXPECT_EQ(frames[0].data, (Bytes{0, 0, 0, 1, 0x65}));

    ASSERT_EQ(formats.size(), 1u) << "the format is set once per encoder";
    EXPECT_EQ(formats[0].parameterSets, (std::vector<Bytes>{{0x67}, {0x68}}));
    EXPECT_EQ(formats[0].pixelWidth, 64);
    EXPECT_EQ(formats[0].chroma, Chroma::yuv420);
    EXPECT_FALSE(formats[0].hardwareEncoded);
}

TEST(VideoEncoderRules, ARefusedSubmissionThrowsAndGivesTheSlotBack) {
    auto script = softwareOnly();
    script.encodeStatus = -12;
    auto factory = std::make_shared<FakeFactory>(script);
    auto encoder = VideoEncoder::create(smallConfig(), factory);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            encoder->encode(anyFrame(), MediaTime::make(0, 60), false);
            FAIL() << "the refusal was not reported";
        } catch (const EncoderError& e) {
            EXPECT_EQ(e.kind(), EncoderError::Kind::encodeFailed);
            EXPECT_STREQ(e.what(), "encoder submit failed: -12");
        }
    }
    EXPECT_EQ(encoder->dropped(), 0);
}

// Capture asks before it takes a frame; asking neither takes a slot nor counts a refusal.
TEST(VideoEncoderRules, HasRoomWhileThePipelineIsNotFull) {
    auto factory = std::make_shared<FakeFactory>(softwareOnly());
    auto encoder = VideoEncoder::create(EncoderConfig(64, 48, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420, 2), factory);
    EXPECT_TRUE(encoder->hasRoom());
    EXPECT_TRUE(encoder->hasRoom(1));
    EXPECT_FALSE(encoder->hasRoom(2)) << "frames on their way take room before they arrive";
    EXPECT_TRUE(encoder->encode(anyFrame(), MediaTime::make(0, 60), false));
    EXPECT_TRUE(encoder->hasRoom());
    EXPECT_FALSE(encoder->hasRoom(1));
    EXPECT_TRUE(encoder->encode(anyFrame(), MediaTime::make(1, 60), false));
    EXPECT_FALSE(encoder->hasRoom());
    EXPECT_FALSE(encoder->hasRoom());
    EXPECT_EQ(encoder->dropped(), 0);
    encoder->setMaxInFlight(3);
    EXPECT_TRUE(encoder->hasRoom()) << "a deeper pipeline makes room at once";
}

TEST(VideoEncoderRules, DepthAndKeyframeRequests) {
    auto factory = std::make_shared<FakeFactory>(softwareOnly());
    auto deep = VideoEncoder::create(EncoderConfig(64, 48, 60, 1'000'000, VideoCodec::h264, Chroma::yuv420, 6), factory);
    EXPECT_EQ(deep->maxInFlight(), 6) << "only the setter clamps";
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(deep->encode(anyFrame(), MediaTime::make(i, 60), false));
    EXPECT_FALSE(deep->encode(anyFrame(), MediaTime::make(6, 60), false));
    for (auto [set, got] : {std::pair{0, 1}, {7, 4}, {2, 2}, {-1, 1}}) {
        deep->setMaxInFlight(set);
        EXPECT_EQ(deep->maxInFlight(), got) << set;
    }

    EXPECT_FALSE(deep->hasPendingKeyframe());
    deep->requestKeyframe();
    EXPECT_TRUE(deep->hasPendingKeyframe());
    EXPECT_TRUE(deep->hasPendingKeyframe()) << "reading does not clear";
    EXPECT_TRUE(deep->consumeKeyframeRequest());
    EXPECT_FALSE(deep->consumeKeyframeRequest());
    EXPECT_FALSE(deep->hasPendingKeyframe());
}

TEST(VideoEncoderRules, FinishCompletesTheSessionOnceAndRefusesLaterFrames) {
    auto factory = std::make_shared<FakeFactory>(softwareOnly());
    auto encoder = VideoEncoder::create(smallConfig(), factory);
    encoder->finish();
    encoder->finish();
    EXPECT_EQ(factory->record.completed, 2) << "completed by finish and by the session's own end";
    EXPECT_FALSE(encoder->encode(anyFrame(), MediaTime::make(0, 60), false));
    EXPECT_EQ(encoder->dropped(), 0);
}

TEST(VideoEncoderRules, TheHardwareSetFollowsWhatTheProbeFound) {
    struct Case {
        const char* name;
        HardwareProfileSupport hevc;
        HardwareProfileSupport h264;
        std::unordered_set<VideoProfile::Key> keys;
    };
    using K = VideoProfile::Key;
    const Case cases[] = {
        {"no device", {-19, std::nullopt}, {-19, std::nullopt}, {}},
        {"answers without a list of profiles", {0, std::nullopt}, {0, std::nullopt},
         {K{VideoCodec::hevc, Chroma::yuv422_10}, K{VideoCodec::hevc, Chroma::yuv420},
          K{VideoCodec::h264, Chroma::yuv420}}},
        {"HEVC Main only", {0, std::vector{ProfileLevel::hevcMain}}, {0, std::vector<ProfileLevel>{}},
         {K{VideoCodec::hevc, Chroma::yuv420}}},
        {"4:2:2 10-bit and H.264", {0, std::vector{ProfileLevel::hevcMain42210}},
         {0, std::vector{ProfileLevel::h264High}},
         {K{VideoCodec::hevc, Chroma::yuv422_10}, K{VideoCodec::h264, Chroma::yuv420}}},
    };
    for (const auto& c : cases) {
        Script script;
        script.hardwareProfiles[VideoCodec::hevc] = c.hevc;
        script.hardwareProfiles[VideoCodec::h264] = c.h264;
        FakeFactory factory(script);
        EXPECT_EQ(VideoEncoder::hardwareEncodable(factory), c.keys) << c.name;
    }
}

TEST(VideoEncoderRules, FormatOfADescription) {
    StreamDescription description;
    description.width = 1920;
    description.height = 1080;
    auto format = VideoEncoder::makeVideoFormat(description, VideoCodec::hevc);
    EXPECT_EQ(format.nalLengthSize, 4) << "an unreported header length is 4";
    EXPECT_TRUE(format.parameterSets.empty());
    EXPECT_EQ(format.chroma, Chroma::yuv420);
    EXPECT_TRUE(format.hardwareEncoded);
    description.nalUnitHeaderLength = 2;
    EXPECT_EQ(VideoEncoder::makeVideoFormat(description, VideoCodec::hevc).nalLengthSize, 2);
}

} // namespace
} // namespace quillmoor
