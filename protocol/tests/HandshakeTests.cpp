#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/ServerHello.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

const VideoProfile hevc422{VideoCodec::hevc, Chroma::yuv422_10, std::nullopt};
const VideoProfile hevc420{VideoCodec::hevc, Chroma::yuv420, std::nullopt};
const VideoProfile h264{VideoCodec::h264, Chroma::yuv420, std::nullopt};

VideoProfile flagged(VideoProfile p, std::optional<bool> flag) {
    p.hardwareDecode = flag;
    return p;
}

TEST(HelloTest, FeaturesAreSortedAndLeftOutWhenEmpty) {
    ClientHello none(1, "iPad", "iPadOS", {hevc420}, 2360, 1640, {});
    EXPECT_EQ(textOf(none.encoded()),
              R"({"protocolVersion":1,"clientName":"iPad","platform":"iPadOS","videoProfiles":[{"codec":"hvc1","chroma":"420"}],"maxPixelWidth":2360,"maxPixelHeight":1640})");
    ClientHello two(1, "iPad", "iPadOS", {}, 1, 1, {Feature::terminal, Feature::clipboard});
    EXPECT_EQ(two.features, (std::vector<std::string>{"clipboard", "terminal"}));
    EXPECT_EQ(ClientHello::decode(two.encoded()), two);
}

TEST(HelloTest, UnknownFeatureStringsAreDropped) {
    auto hello = ClientHello::decode(bytesOf(
        R"({"protocolVersion":1,"clientName":"a","platform":"b","videoProfiles":[],"maxPixelWidth":1,"maxPixelHeight":1,"features":["teleport","files"]})"));
    EXPECT_EQ(hello.featureSet(), FeatureSet{Feature::files});
}

TEST(HelloTest, DecodeFailures) {
    for (const char* text : {
             R"({"protocolVersion":1,"clientName":"a","platform":"b","videoProfiles":[{"codec":"vp8","chroma":"420"}],"maxPixelWidth":1,"maxPixelHeight":1})",
             R"({"protocolVersion":1,"clientName":"a","platform":"b","videoProfiles":[],"maxPixelWidth":1})",
             R"({"protocolVersion":"1","clientName":"a","platform":"b","videoProfiles":[],"maxPixelWidth":1,"maxPixelHeight":1})",
             R"({"protocolVersion":1,"clientName":"a","platform":"b","videoProfiles":[],"maxPixelWidth":1,"maxPixelHeight":1,"features":[3]})",
             "not json",
         })
        EXPECT_THROW(ClientHello::decode(bytesOf(text)), JsonDecodeError) << text;
}

TEST(HelloTest, ServerHelloRoundTrip) {
    ServerHello hello(1, "Studio", hevc422, true, false, std::string("hi"), {Feature::files});
    EXPECT_EQ(textOf(hello.encoded()),
              R"({"protocolVersion":1,"hostName":"Studio","selectedProfile":{"codec":"hvc1","chroma":"422"},"inputEnabled":true,"resizesDisplay":false,"note":"hi","features":["files"]})");
    EXPECT_EQ(ServerHello::decode(hello.encoded()), hello);
    ServerHello bare(1, "Studio", h264, false, true, std::nullopt, {});
    EXPECT_EQ(ServerHello::decode(bare.encoded()), bare);
    EXPECT_EQ(textOf(bare.encoded()).find("note"), std::string::npos);
}

TEST(HandshakeTest, FeaturesIntersect) {
    EXPECT_EQ(Handshake::features({Feature::clipboard, Feature::files}, {Feature::files, Feature::terminal}),
              FeatureSet{Feature::files});
}

TEST(HandshakeTest, SelectPasses) {
    const std::vector<VideoProfile> offers{hevc422, hevc420, h264};
    struct Case {
        const char* name;
        std::vector<VideoProfile> offers;
        std::vector<std::vector<VideoProfile>> devices;
        std::optional<VideoProfile> expected;
    };
    const std::vector<Case> cases{
        {"first pass skips software-only", offers, {{flagged(hevc422, false), flagged(hevc420, true)}}, hevc420},
        {"second pass when nothing is hardware for all", offers,
         {{flagged(hevc422, false)}, {hevc422}}, hevc422},
        {"a repeated key counts by its first entry", {hevc422, h264},
         {{flagged(hevc422, false), flagged(hevc422, true), h264}}, h264},
        {"an empty device list fits nothing", offers, {{hevc420}, {}}, std::nullopt},
        {"no devices: the first offer", {hevc420, h264}, {}, hevc420},
        {"no devices, no offers", {}, {}, std::nullopt},
        {"no common profile", {hevc422}, {{h264}}, std::nullopt},
        {"the host's own offer is returned", {flagged(h264, true)}, {{flagged(h264, false)}}, flagged(h264, true)},
    };
    for (const auto& c : cases) EXPECT_EQ(Handshake::select(c.offers, c.devices), c.expected) << c.name;
}

} // namespace
} // namespace quillmoor
