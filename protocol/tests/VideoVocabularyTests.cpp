#include "platform/base/ColorSpace.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quillmoor {
namespace {

TEST(VideoVocabularyTest, RawValuesMatchExactly) {
    EXPECT_EQ(videoCodecFromRaw("hvc1"), VideoCodec::hevc);
    EXPECT_EQ(videoCodecFromRaw("avc1"), VideoCodec::h264);
    EXPECT_FALSE(videoCodecFromRaw("HVC1"));
    EXPECT_EQ(chromaFromRaw("422"), Chroma::yuv422_10);
    EXPECT_FALSE(chromaFromRaw("4:2:0 8-bit"));
    EXPECT_EQ(colorSpaceFromRaw("p3"), ColorSpace::displayP3);
    EXPECT_FALSE(colorSpaceFromRaw("SRGB"));
    EXPECT_EQ(allVideoCodecs.front(), VideoCodec::hevc);
}

TEST(VideoVocabularyTest, ChromaSupportAndBestChroma) {
    EXPECT_FALSE(supports(VideoCodec::h264, Chroma::yuv422_10));
    EXPECT_TRUE(supports(VideoCodec::hevc, Chroma::yuv422_10));
    EXPECT_EQ(bestChroma(VideoCodec::hevc, Chroma::yuv422_10), Chroma::yuv422_10);
    EXPECT_EQ(bestChroma(VideoCodec::hevc, Chroma::yuv420), Chroma::yuv420);
    EXPECT_EQ(bestChroma(VideoCodec::h264, Chroma::yuv422_10), Chroma::yuv420);
    EXPECT_EQ(profileLevel(VideoCodec::hevc, Chroma::yuv422_10), ProfileLevel::hevcMain42210);
    EXPECT_EQ(profileLevel(VideoCodec::h264, Chroma::yuv422_10), ProfileLevel::h264High);
    EXPECT_EQ(pixelFormat(Chroma::yuv420), 0x34323066u); // '420f'
    EXPECT_EQ(codecType(VideoCodec::hevc), 0x68766331u); // 'hvc1'
}

TEST(VideoProfileTest, DescriptionAndIdentity) {
    EXPECT_EQ(VideoProfile::universal().description(), "H.264 4:2:0 8-bit");
    VideoProfile withFlag{VideoCodec::hevc, Chroma::yuv420, true};
    VideoProfile without{VideoCodec::hevc, Chroma::yuv420, std::nullopt};
    VideoProfile falseFlag{VideoCodec::hevc, Chroma::yuv420, false};
    EXPECT_NE(withFlag, without);
    EXPECT_NE(falseFlag, without);
    EXPECT_EQ(withFlag.key(), without.key());
    std::unordered_set<VideoProfile> set{withFlag, without, falseFlag};
    EXPECT_EQ(set.size(), 3u);
}

TEST(VideoProfileTest, JsonShape) {
    VideoProfile profile{VideoCodec::hevc, Chroma::yuv422_10, std::nullopt};
    EXPECT_EQ(JsonCodec::encodeText(profile.toJson()), R"({"codec":"hvc1","chroma":"422"})");
    EXPECT_EQ(JsonCodec::encodeText(VideoProfile{VideoCodec::h264, Chroma::yuv420, false}.toJson()),
              R"({"codec":"avc1","chroma":"420","hardwareDecode":false})");
    for (const char* text : {R"({"codec":"hvc1","chroma":"422"})", R"({"chroma":"422","hardwareDecode":null,"codec":"hvc1"})"})
        EXPECT_EQ(VideoProfile::fromJson(Json::parse(text)), profile) << text;
    for (const char* text : {R"({"codec":"vp9","chroma":"422"})", R"({"codec":"hvc1"})", R"({"codec":"hvc1","chroma":"444"})"})
        EXPECT_THROW(VideoProfile::fromJson(Json::parse(text)), JsonDecodeError) << text;
}

} // namespace
} // namespace quillmoor
