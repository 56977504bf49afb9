#include "Vantory_Server/engine/HostSettings.hpp"
#include "Vantory_Server/tests/support/VideoProfiles.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "testing/TestFolder.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

using testing::h264;
using testing::hevc420;
using testing::hevc422;

class HostSettingsTest : public ::testing::Test {
protected:
    fs::path file() const { return folder_.path() / "Quillmoor" / "defaults.json"; }
    void store(const std::string& json) {
        fs::create_directories(file().parent_path());
        testing::writeText(file(), json);
    }
    UserDefaults::Value stored() const { return UserDefaults::Value::parse(testing::fileText(file())); }

    TempFolder folder_;
    UserDefaults defaults_{file()};
};

TEST_F(HostSettingsTest, EmptyFileLoadsEveryDefault) {
    store("{}");
    const HostConfiguration loaded = loadHostConfiguration(defaults_);
    EXPECT_EQ(loaded.port, 7377);
    EXPECT_EQ(loaded.fps, 60);
    EXPECT_EQ(loaded.bitrate, 40'000'000);
    EXPECT_EQ(loaded.maxFrameQP, 32);
    EXPECT_EQ(loaded.codecCeiling, std::nullopt);
    EXPECT_EQ(loaded.chromaCeiling, Chroma::yuv422_10);
    EXPECT_EQ(loaded.colorSpace, ColorSpace::sRGB);
    EXPECT_TRUE(loaded.useVirtualDisplay);
    EXPECT_EQ(loaded.displayMode, arrangement::DisplayMode::mirror);
    EXPECT_TRUE(loaded.restoreWindows);
    EXPECT_FALSE(loaded.compositeCursor);
    EXPECT_TRUE(loaded.inputEnabled);
    EXPECT_TRUE(loaded.shareClipboardAndFiles);
    EXPECT_FALSE(loaded.allowTerminal);
    EXPECT_FALSE(loaded.allowDisplaySleep);
    EXPECT_FALSE(loaded.logInput);
    EXPECT_EQ(loaded, HostConfiguration{});
    store("");
    EXPECT_EQ(loadHostConfiguration(defaults_), HostConfiguration{}) << "a file without a byte";
    fs::remove(file());
    EXPECT_EQ(loadHostConfiguration(defaults_), HostConfiguration{}) << "no file";
}

TEST_F(HostSettingsTest, EachStoredValueMapsOrFallsBack) {
    struct Case {
        const char* stored;
        std::function<void(HostConfiguration&)> expect;
    };
    const Case cases[] = {
        {R"({"host.port": 0})", [](auto&) {}},
        {R"({"host.port": 70000})", [](auto&) {}},
        {R"({"host.port": -1})", [](auto&) {}},
        {R"({"host.port": 8000})", [](auto& c) { c.port = 8000; }},
        {R"({"host.port": 65535})", [](auto& c) { c.port = 65535; }},
        {R"({"host.port": "8000"})", [](auto&) {}},
        {R"({"host.port": 8000.5})", [](auto&) {}},
        {R"({"host.fps": "60"})", [](auto&) {}},
        {R"({"host.fps": true})", [](auto&) {}},
        {R"({"host.fps": 0})", [](auto&) {}},
        {R"({"host.fps": 1})", [](auto& c) { c.fps = 1; }},
        {R"({"host.fps": 240})", [](auto& c) { c.fps = 240; }},
        {R"({"host.bitrate": 1499999})", [](auto&) {}},
        {R"({"host.bitrate": 1500000})", [](auto& c) { c.bitrate = 1'500'000; }},
        {R"({"host.bitrate": 80000000})", [](auto& c) { c.bitrate = 80'000'000; }},
        {R"({"host.maxFrameQP": 0})", [](auto& c) { c.maxFrameQP = 0; }},
        {R"({"host.maxFrameQP": 40})", [](auto& c) { c.maxFrameQP = 40; }},
        {R"({"host.maxFrameQP": 40.0})", [](auto&) {}},
        {R"({"host.codecCeiling": "hvc1"})", [](auto& c) { c.codecCeiling = VideoCodec::hevc; }},
        {R"({"host.codecCeiling": "avc1"})", [](auto& c) { c.codecCeiling = VideoCodec::h264; }},
        {R"({"host.codecCeiling": "HVC1"})", [](auto&) {}},
        {R"({"host.codecCeiling": "auto"})", [](auto&) {}},
        {R"({"host.chromaCeiling": "420"})", [](auto& c) { c.chromaCeiling = Chroma::yuv420; }},
        {R"({"host.chromaCeiling": "444"})", [](auto&) {}},
        {R"({"host.chromaCeiling": 420})", [](auto&) {}},
        {R"({"host.colorSpace": "p3"})", [](auto& c) { c.colorSpace = ColorSpace::displayP3; }},
        {R"({"host.colorSpace": "P3"})", [](auto&) {}},
        {R"({"host.displayMode": "extend"})", [](auto& c) { c.displayMode = arrangement::DisplayMode::extend; }},
        {R"({"host.displayMode": "takeover"})", [](auto& c) { c.displayMode = arrangement::DisplayMode::takeover; }},
        {R"({"host.displayMode": "Extend"})", [](auto&) {}},
        {R"({"host.useVirtualDisplay": false})", [](auto& c) { c.useVirtualDisplay = false; }},
        {R"({"host.useVirtualDisplay": 0})", [](auto&) {}},
        {R"({"host.inputEnabled": "false"})", [](auto&) {}},
        {R"({"host.allowTerminal": true, "host.logInput": true, "host.compositeCursor": true})",
         [](auto& c) { c.allowTerminal = c.logInput = c.compositeCursor = true; }},
        {R"({"host.restoreWindows": false, "host.shareClipboardAndFiles": false, "host.allowDisplaySleep": true})",
         [](auto& c) {
             c.restoreWindows = c.shareClipboardAndFiles = false;
             c.allowDisplaySleep = true;
         }},
        {R"({"host.port": null, "host.advertiseName": "Office"})", [](auto&) {}},
    };
    for (const Case& c : cases) {
        store(c.stored);
        HostConfiguration expected;
        c.expect(expected);
        EXPECT_EQ(loadHostConfiguration(defaults_), expected) << c.stored;
    }
}

TEST_F(HostSettingsTest, SavingWritesEveryFieldInOrderAndDropsTheAdvertisedName) {
    store(R"({"serverEnabled": true, "host.advertiseName": "Office", "host.port": 9000})");
    saveHostConfiguration(HostConfiguration{}, defaults_);
    const auto expected = UserDefaults::Value::parse(R"({
        "serverEnabled": true, "host.port": 7377, "host.fps": 60, "host.bitrate": 40000000, "host.maxFrameQP": 32,
        "host.codecCeiling": "auto", "host.chromaCeiling": "422", "host.colorSpace": "srgb",
        "host.useVirtualDisplay": true, "host.displayMode": "mirror", "host.restoreWindows": true,
        "host.compositeCursor": false, "host.inputEnabled": true, "host.shareClipboardAndFiles": true,
        "host.allowTerminal": false, "host.allowDisplaySleep": false, "host.logInput": false})");
    EXPECT_EQ(stored().dump(), expected.dump());
    EXPECT_EQ(testing::fileMode(file()), 0600u);
}

TEST_F(HostSettingsTest, EveryNonDefaultValueSurvivesSaveAndLoad) {
    HostConfiguration changed;
    changed.port = 8000;
    changed.fps = 30;
    changed.bitrate = 12'000'000;
    changed.maxFrameQP = 0;
    changed.codecCeiling = VideoCodec::h264;
    changed.chromaCeiling = Chroma::yuv420;
    changed.colorSpace = ColorSpace::displayP3;
    changed.useVirtualDisplay = false;
    changed.displayMode = arrangement::DisplayMode::takeover;
    changed.restoreWindows = false;
    changed.compositeCursor = true;
    changed.inputEnabled = false;
    changed.shareClipboardAndFiles = false;
    changed.allowTerminal = true;
    changed.allowDisplaySleep = true;
    changed.logInput = true;
    saveHostConfiguration(changed, defaults_);
    EXPECT_EQ(loadHostConfiguration(UserDefaults(file())), changed);
    EXPECT_EQ(stored()["host.codecCeiling"], "avc1");
    changed.codecCeiling = VideoCodec::hevc;
    saveHostConfiguration(changed, defaults_);
    EXPECT_EQ(loadHostConfiguration(defaults_), changed);
    EXPECT_NE(loadHostConfiguration(defaults_), HostConfiguration{});
}

TEST(HostConfigurationProfiles, CeilingsBoundTheProfilesBestFirst) {
    struct Case {
        std::optional<VideoCodec> codec;
        Chroma chroma;
        std::vector<VideoProfile> expected;
    };
    const Case cases[] = {
        {std::nullopt, Chroma::yuv422_10, {hevc422, hevc420, h264}},
        {std::nullopt, Chroma::yuv420, {hevc420, h264}},
        {VideoCodec::hevc, Chroma::yuv422_10, {hevc422, hevc420}},
        {VideoCodec::hevc, Chroma::yuv420, {hevc420}},
        {VideoCodec::h264, Chroma::yuv422_10, {h264}},
        {VideoCodec::h264, Chroma::yuv420, {h264}},
    };
    for (const Case& c : cases) {
        HostConfiguration configuration;
        configuration.codecCeiling = c.codec;
        configuration.chromaCeiling = c.chroma;
        EXPECT_EQ(configuration.profilesWithinCeilings(), c.expected)
            << (c.codec ? std::string(rawValue(*c.codec)) : "auto") << " " << rawValue(c.chroma);
    }
}

TEST(HostConfigurationProfiles, OffersWhatTheHardwareEncodesElseTheUniversalProfile) {
    using Keys = HostConfiguration::EncodableKeys;
    struct Case {
        const char* name;
        std::optional<VideoCodec> codec;
        Keys encodable;
        std::vector<VideoProfile> offered;
        std::vector<VideoProfile> unencodable;
    };
    const Case cases[] = {
        // H.264 4:2:0 is offered in software, so the start line does not call it not offered.
        {"no hardware encoder", std::nullopt, {}, {VideoProfile::universal()}, {hevc422, hevc420}},
        {"H.264 only", std::nullopt, {h264.key()}, {h264}, {hevc422, hevc420}},
        {"HEVC 4:2:0 and H.264", std::nullopt, {hevc420.key(), h264.key()}, {hevc420, h264}, {hevc422}},
        {"everything", std::nullopt, {hevc422.key(), hevc420.key(), h264.key()}, {hevc422, hevc420, h264}, {}},
        {"HEVC ceiling, H.264 only", VideoCodec::hevc, {h264.key()}, {VideoProfile::universal()}, {hevc422, hevc420}},
    };
    for (const Case& c : cases) {
        HostConfiguration configuration;
        configuration.codecCeiling = c.codec;
        EXPECT_EQ(configuration.offeredProfiles(c.encodable), c.offered) << c.name;
        EXPECT_EQ(configuration.unencodableProfiles(c.encodable), c.unencodable) << c.name;
    }
}

TEST(HostConfigurationProfiles, TheRealProbeSplitsTheProfilesWithinTheCeilings) {
    const HostConfiguration configuration;
    const auto within = configuration.profilesWithinCeilings();
    const auto offered = configuration.offeredProfiles();
    const auto unencodable = configuration.unencodableProfiles();
    ASSERT_FALSE(offered.empty());
    const bool softwareOnly = offered == std::vector{VideoProfile::universal()} &&
                              !VideoEncoder::hardwareEncodable().contains(VideoProfile::universal().key());
    if (!softwareOnly) {
        EXPECT_EQ(offered.size() + unencodable.size(), within.size());
        for (const auto& profile : offered)
            EXPECT_TRUE(VideoEncoder::hardwareEncodable().contains(profile.key())) << profile.description();
    }
    for (const auto& profile : unencodable)
        EXPECT_TRUE(std::none_of(offered.begin(), offered.end(),
                                 [&](const VideoProfile& o) { return o.key() == profile.key(); }))
            << profile.description() << " is offered and said not to be";
    for (const auto& profile : unencodable)
        EXPECT_FALSE(VideoEncoder::hardwareEncodable().contains(profile.key())) << profile.description();
    if (!fs::exists("/dev/dri")) {
        EXPECT_EQ(offered, std::vector{VideoProfile::universal()}) << "no render node here";
    }
}

} // namespace
} // namespace quillmoor
