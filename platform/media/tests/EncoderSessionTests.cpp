#include "platform/media/FfmpegEncoderFactory.hpp"
#include "platform/media/FfmpegEncoderSession.hpp"
#include "platform/media/VaapiProbe.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace quillmoor {
namespace {

using Backend = FfmpegEncoderSession::Backend;

constexpr int einval = -EINVAL;
constexpr int enosys = -ENOSYS;

std::unique_ptr<EncoderSession> softwareSession(VideoCodec codec, int width = 64, int height = 64) {
    auto created = FfmpegEncoderSession::create(
        {codec == VideoCodec::h264 ? Backend::x264 : Backend::x265, codec, width, height, 1, {}});
    EXPECT_EQ(created.status, 0);
    return std::move(created.session);
}

bool hasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

struct PropertyCase {
    const char* name;
    VideoCodec codec;
    EncoderProperty property;
    EncoderPropertyValue value;
    int status;
};

TEST(FfmpegEncoderSession, ChecksEachSettingBeforeOpening) {
    const PropertyCase cases[] = {
        {"frame rate", VideoCodec::h264, EncoderProperty::expectedFrameRate, std::int64_t(60), 0},
        {"frame rate zero", VideoCodec::h264, EncoderProperty::expectedFrameRate, std::int64_t(0), einval},
        {"frame rate of the wrong type", VideoCodec::h264, EncoderProperty::expectedFrameRate, true, einval},
        {"bitrate", VideoCodec::h264, EncoderProperty::averageBitRate, std::int64_t(40'000'000), 0},
        {"negative bitrate", VideoCodec::h264, EncoderProperty::averageBitRate, std::int64_t(-1), einval},
        {"HEVC profile on H.264", VideoCodec::h264, EncoderProperty::profileLevel, ProfileLevel::hevcMain, einval},
        {"H.264 profile on HEVC", VideoCodec::hevc, EncoderProperty::profileLevel, ProfileLevel::h264High, einval},
        {"4:2:2 profile on HEVC", VideoCodec::hevc, EncoderProperty::profileLevel, ProfileLevel::hevcMain42210, 0},
        {"entropy mode on HEVC", VideoCodec::hevc, EncoderProperty::h264EntropyMode, EntropyMode::cabac, enosys},
        {"entropy mode on H.264", VideoCodec::h264, EncoderProperty::h264EntropyMode, EntropyMode::cabac, 0},
        {"quantiser ceiling", VideoCodec::h264, EncoderProperty::maxAllowedFrameQP, std::int64_t(32), 0},
        {"quantiser ceiling above 51", VideoCodec::hevc, EncoderProperty::maxAllowedFrameQP, std::int64_t(52), einval},
        {"no frame delay", VideoCodec::hevc, EncoderProperty::maxFrameDelayCount, std::int64_t(0), 0},
        {"primaries", VideoCodec::h264, EncoderProperty::colorPrimaries, ColorPrimaries::p3D65, 0},
        {"matrix of the wrong type", VideoCodec::h264, EncoderProperty::ycbcrMatrix, ColorPrimaries::p3D65, einval},
        {"the read-only hardware flag", VideoCodec::h264, EncoderProperty::usingHardwareAcceleratedVideoEncoder,
         true, -EPERM},
    };
    for (const auto& c : cases) {
        auto session = softwareSession(c.codec);
        EXPECT_EQ(session->setProperty(c.property, c.value), c.status) << c.name;
    }
}

TEST(FfmpegEncoderSession, OnlyLibx264ChangesItsBitrateWhileRunning) {
    struct Case {
        VideoCodec codec;
        int bitrateStatus;
    };
    for (auto c : {Case{VideoCodec::h264, 0}, Case{VideoCodec::hevc, enosys}}) {
        auto session = softwareSession(c.codec);
        ASSERT_EQ(session->prepare(), 0);
        EXPECT_EQ(session->setProperty(EncoderProperty::averageBitRate, std::int64_t(2'000'000)), c.bitrateStatus);
        EXPECT_EQ(session->setProperty(EncoderProperty::expectedFrameRate, std::int64_t(30)), enosys);
        EXPECT_EQ(session->boolProperty(EncoderProperty::usingHardwareAcceleratedVideoEncoder), false);
        EXPECT_EQ(session->boolProperty(EncoderProperty::averageBitRate), std::nullopt);
    }
}

TEST(FfmpegEncoderSession, RefusesFramesItCannotTake) {
    auto session = softwareSession(VideoCodec::h264);
    auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, 64, 64);
    auto ignore = [](std::int32_t, std::optional<EncodedSample>) {};
    EXPECT_EQ(session->encodeFrame(frame, MediaTime::make(0, 60), false, ignore), einval) << "before prepare";
    ASSERT_EQ(session->prepare(), 0);
    EXPECT_EQ(session->encodeFrame(std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, 32, 64),
                                   MediaTime::make(0, 60), false, ignore),
              einval)
        << "another size";
    EXPECT_EQ(session->encodeFrame(std::make_shared<PixelBuffer>(PixelFormat::p210FullRange, 64, 64),
                                   MediaTime::make(0, 60), false, ignore),
              einval)
        << "another pixel format";
    EXPECT_EQ(session->encodeFrame(nullptr, MediaTime::make(0, 60), false, ignore), einval);
    EXPECT_EQ(session->encodeFrame(frame, MediaTime::make(0, 60), false, ignore), 0);
}

TEST(FfmpegEncoderSession, CreationRefusesWhatCannotWork) {
    EXPECT_EQ(FfmpegEncoderSession::create({Backend::x264, VideoCodec::hevc, 64, 64, 1, {}}).status, einval);
    EXPECT_EQ(FfmpegEncoderSession::create({Backend::x265, VideoCodec::h264, 64, 64, 1, {}}).status, einval);
    EXPECT_EQ(FfmpegEncoderSession::create({Backend::x264, VideoCodec::h264, 0, 64, 1, {}}).status, einval);
    // An odd side loses its last column or row to the chroma layout; a side of one has nothing left.
    auto thin = FfmpegEncoderSession::create({Backend::x264, VideoCodec::h264, 1, 64, 1, {}});
    ASSERT_TRUE(thin.session);
    EXPECT_EQ(thin.session->prepare(), einval) << "4:2:0 needs two columns at least";
}

TEST(FfmpegEncoderSession, CanBeDroppedFromInsideItsOwnOutputHandler) {
    auto session = softwareSession(VideoCodec::h264);
    ASSERT_EQ(session->prepare(), 0);
    auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, 64, 64);
    std::promise<bool> done;
    std::shared_ptr<EncoderSession> shared(std::move(session));
    auto holder = std::make_shared<std::shared_ptr<EncoderSession>>(shared);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(shared->encodeFrame(frame, MediaTime::make(i, 60), false,
                                      [holder, &done, i](std::int32_t status, std::optional<EncodedSample>) {
                                          if (i != 0) return;
                                          holder->reset();
                                          done.set_value(status == 0);
                                      }),
                  0);
    }
    shared.reset();
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(VaapiProbe, ANodeThatIsNoDeviceOffersNothing) {
    auto directory = std::filesystem::temp_directory_path() / ("vaapi-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto empty = VaapiProbe::run(directory.string());
    EXPECT_EQ(empty.support(VideoCodec::h264).status, -ENODEV);
    EXPECT_FALSE(empty.support(VideoCodec::h264).profileLevels);
    std::ofstream(directory / "renderD128") << "not a device";
    auto fake = VaapiProbe::run(directory.string());
    EXPECT_LT(fake.support(VideoCodec::hevc).status, 0);
    EXPECT_FALSE(fake.renderNodeFor(VideoCodec::hevc));
    std::filesystem::remove_all(directory);
}

TEST(FfmpegEncoderFactory, WithoutAGpuHardwareIsRefusedAndSoftwareServes) {
    if (hasRenderNode()) GTEST_SKIP() << "this machine has a render node";
    FfmpegEncoderFactory factory({1});
    for (VideoCodec codec : allVideoCodecs) {
        EXPECT_LT(factory.hardwareProfiles(codec).status, 0);
        auto hardware = factory.create(EncoderSpecification::requireHardware, 64, 64, codec);
        EXPECT_LT(hardware.status, 0);
        EXPECT_FALSE(hardware.session);
        auto software = factory.create(EncoderSpecification::lowLatencyRateControl, 64, 64, codec);
        EXPECT_EQ(software.status, 0);
        ASSERT_TRUE(software.session);
        EXPECT_EQ(software.session->boolProperty(EncoderProperty::usingHardwareAcceleratedVideoEncoder), false);
    }
}

} // namespace
} // namespace quillmoor
