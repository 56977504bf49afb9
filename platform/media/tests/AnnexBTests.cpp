#include "platform/media/AnnexB.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmoor {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes start4{0, 0, 0, 1};
const Bytes start3{0, 0, 1};

TEST(AnnexB, SplitsOnBothStartCodesAndTrimsTrailingZeros) {
    // A 3-byte and a 4-byte start code, a unit with padding zeros before the next start code, an empty unit
    // between two start codes, and an emulation-prevented 00 00 03 inside a unit that must not split it.
    Bytes stream = concat({start4, {0x67, 0x42, 0x00, 0x00, 0x03, 0x01}, start3, {0x68, 0xCE, 0x00, 0x00},
                           start4, start4, {0x65, 0x88}});
    auto units = AnnexB::nalUnits(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 0x42, 0x00, 0x00, 0x03, 0x01}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 0xCE}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 0x88}));
    EXPECT_TRUE(AnnexB::nalUnits(Bytes{0x65, 0x88}).empty());
}

struct ParameterSetCase {
    const char* name;
    VideoCodec codec;
    Bytes stream;
    std::vector<Bytes> sets;
};

TEST(AnnexB, ParameterSetsComeInDecodingOrderWhateverTheStreamOrder) {
    const Bytes vps{0x40, 0x01, 0x0C}, sps{0x42, 0x01, 0x01}, pps{0x44, 0x01, 0xC1}, hevcSei{0x4E, 0x01, 0x05};
    const Bytes avcSps{0x67, 0x64}, avcPps{0x68, 0xEB}, avcSei{0x06, 0x05};
    const ParameterSetCase cases[] = {
        {"hevc in order", VideoCodec::hevc, concat({start4, vps, start4, sps, start4, pps}), {vps, sps, pps}},
        {"hevc shuffled with sei", VideoCodec::hevc, concat({start4, pps, start3, hevcSei, start4, sps, start4, vps}),
         {vps, sps, pps}},
        {"h264 with sei", VideoCodec::h264, concat({start4, avcSei, start4, avcPps, start4, avcSps}),
         {avcSps, avcPps}},
        {"empty", VideoCodec::h264, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AnnexB::parameterSets(c.codec, c.stream), c.sets) << c.name;
}

struct RewriteCase {
    const char* name;
    VideoCodec codec;
    Bytes stream;
    Bytes lengthPrefixed;
};

TEST(AnnexB, RewritesToFourByteLengthsDroppingDelimitersAndParameterSets) {
    const RewriteCase cases[] = {
        {"h264: aud, sps, pps dropped; sei and slices kept", VideoCodec::h264,
         concat({start4, {0x09, 0xF0}, start4, {0x67, 0x64}, start4, {0x68, 0xEB}, start3, {0x06, 0x05, 0x01},
                 start4, {0x65, 0x88, 0x84}, start3, {0x65, 0x01}}),
         {0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x65, 0x01}},
        {"hevc: aud, vps, sps, pps dropped", VideoCodec::hevc,
         concat({start4, {0x46, 0x01, 0x50}, start4, {0x40, 0x01}, start4, {0x42, 0x01}, start4, {0x44, 0x01},
                 start4, {0x28, 0x01, 0xAF}}),
         {0, 0, 0, 3, 0x28, 0x01, 0xAF}},
        {"nothing but parameter sets", VideoCodec::h264, concat({start4, {0x67, 0x64}}), {}},
    };
    for (const auto& c : cases) {
        Bytes rewritten = AnnexB::toLengthPrefixed(c.codec, c.stream);
        EXPECT_EQ(rewritten, c.lengthPrefixed) << c.name;
        // Back to a stream: the kept units behind 4-byte start codes.
        Bytes back = AnnexB::fromLengthPrefixed(rewritten, 4);
        EXPECT_EQ(AnnexB::toLengthPrefixed(c.codec, back), rewritten) << c.name;
    }
}

TEST(AnnexB, LengthPrefixedDataThatRunsPastItsEndIsRefused) {
    EXPECT_THROW(AnnexB::fromLengthPrefixed(Bytes{0, 0, 0, 5, 0x65}, 4), std::invalid_argument);
    EXPECT_THROW(AnnexB::fromLengthPrefixed(Bytes{0, 0}, 4), std::invalid_argument);
    EXPECT_THROW(AnnexB::fromLengthPrefixed(Bytes{1, 0x65}, 0), std::invalid_argument);
    EXPECT_EQ(AnnexB::fromLengthPrefixed(Bytes{2, 0x65, 0x88}, 1), (Bytes{0, 0, 0, 1, 0x65, 0x88}));
}

} // namespace
} // namespace quillmoor
