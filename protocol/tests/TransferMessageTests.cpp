#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/messages/TransferDefaults.hpp"
#include "protocol/tests/TestBytes.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::fromHex;

TEST(TransferChunkTest, HeaderThenData) {
    const TransferChunk chunk{0x01020304, 0x1122334455667788, {TransferChunk::Flags::last}, {0xAA, 0xBB}};
    const Bytes bytes = fromHex("01020304 1122334455667788 01 AABB");
    EXPECT_EQ(chunk.encoded(), bytes);
    EXPECT_EQ(TransferChunk::decode(bytes), chunk);
    EXPECT_TRUE(chunk.isLast());
}

TEST(TransferChunkTest, Edges) {
    const TransferChunk empty = TransferChunk::decode(fromHex("00000005 0000000000000000 00"));
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_FALSE(empty.isLast());
    EXPECT_THROW(TransferChunk::decode(fromHex("00000005 0000000000000000")), ProtocolError);

    const Bytes flagged = fromHex("00000001 0000000000000000 81 01");
    const TransferChunk chunk = TransferChunk::decode(flagged);
    EXPECT_TRUE(chunk.isLast());
    EXPECT_EQ(chunk.flags.rawValue, 129);
    EXPECT_EQ(chunk.encoded(), flagged);

    const TransferChunk largest{UINT32_MAX, UINT64_MAX, {}, {1, 2, 3}};
    EXPECT_EQ(TransferChunk::decode(largest.encoded()), largest);

    const TransferChunk full{2, 0, {}, Bytes(TransferDefaults::chunkSize, 7)};
    EXPECT_EQ(full.encoded().size(), 262'157u);
}

TEST(TransferChunkTest, DecodesFromASliceOfALargerBuffer) {
    const Bytes buffer = fromHex("FFFF 00000009 0000000000000100 00 C0FFEE");
    const TransferChunk chunk = TransferChunk::decode(ByteView(buffer).subspan(2));
    EXPECT_EQ(chunk, (TransferChunk{9, 256, {}, {0xC0, 0xFF, 0xEE}}));
}

TEST(TransferControlTest, JsonForms) {
    struct Case {
        TransferControl control;
        const char* text;
    };
    for (const auto& c : {
             Case{{7, TransferControl::Kind::cancel, std::nullopt}, R"({"streamID":7,"kind":"cancel"})"},
             Case{{4294967295u, TransferControl::Kind::failed, "the clipboard could not be read"},
                  R"({"streamID":4294967295,"kind":"failed","reason":"the clipboard could not be read"})"},
         }) {
        EXPECT_EQ(textOf(c.control.encoded()), c.text);
        EXPECT_EQ(TransferControl::decode(bytesOf(c.text)), c.control);
    }
    EXPECT_EQ(TransferControl::decode(bytesOf(R"({"kind":"failed","streamID":3,"extra":[]})")),
              (TransferControl{3, TransferControl::Kind::failed, std::nullopt}));
    for (const char* bad : {R"({"kind":"cancel"})", R"({"streamID":1})", R"({"streamID":1,"kind":"stop"})",
                            R"({"streamID":1,"kind":"Cancel"})", R"({"streamID":4294967296,"kind":"cancel"})",
                            R"({"streamID":-1,"kind":"cancel"})", R"({"streamID":1,"kind":"failed","reason":5})"})
        EXPECT_THROW(TransferControl::decode(bytesOf(bad)), JsonDecodeError) << bad;
}

} // namespace
} // namespace quillmoor
