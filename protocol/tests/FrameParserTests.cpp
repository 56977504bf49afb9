#include "protocol/wire/FrameParser.hpp"
#include "protocol/wire/ProtocolError.hpp"
#include "protocol/wire/WireFormat.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

constexpr std::int64_t oneMiB = 1'048'576;

Bytes header(std::uint8_t code, std::uint8_t flags, std::uint32_t length) {
    return {code, flags, std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
            std::uint8_t(length)};
}

ProtocolError errorOf(FrameParser& parser) {
    try {
        parser.next();
    } catch (const ProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no error thrown";
    return ProtocolError::truncated();
}

TEST(MessageTest, PingEncodesAsFourteenBytes) {
    Message ping(MessageType::ping, Bytes(8, 0xAB));
    Bytes bytes = ping.encoded();
    ASSERT_EQ(bytes.size(), 14u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0x06, 0x00, 0x00, 0x00, 0x00, 0x08}));
}

TEST(MessageTypeTest, CodesRoundTripAndGapsAreRejected) {
    int assigned = 0;
    for (int code = 0; code < 256; ++code) {
        auto type = messageTypeFromRaw(std::uint8_t(code));
        const bool expected = (code >= 1 && code <= 10) || (code >= 13 && code <= 29);
        EXPECT_EQ(type.has_value(), expected) << code;
        if (type) {
            EXPECT_EQ(rawValue(*type), code);
            ++assigned;
        }
    }
    EXPECT_EQ(assigned, 27);
    EXPECT_EQ(rawValue(MessageType::networkReport), 13);
    EXPECT_EQ(rawValue(MessageType::terminalExit), 29);
}

TEST(WireFormatTest, HeaderLengthLimits) {
    struct Case {
        std::uint32_t length;
        bool ok;
    };
    for (auto [length, ok] : {Case{0, true}, Case{67'108'864, true}, Case{67'108'865, false}, Case{0xFFFFFFFF, false}}) {
        Bytes h = header(4, 1, length);
        if (ok) {
            auto decoded = WireFormat::decodeHeader(h);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->length, length);
            EXPECT_EQ(decoded->type, MessageType::videoFrame);
            EXPECT_EQ(decoded->flags.rawValue, 1);
        } else {
            try {
                WireFormat::decodeHeader(h);
                ADD_FAILURE() << length;
            } catch (const ProtocolError& e) {
                EXPECT_EQ(e, ProtocolError::payloadTooLarge(length));
            }
        }
    }
    EXPECT_FALSE(WireFormat::decodeHeader(Bytes{1, 0, 0, 0, 0}));
}

TEST(FrameParserTest, FrameArrivingOneByteAtATime) {
    Bytes frame = Message(MessageType::input, Bytes{1, 2, 3, 4, 5}).encoded();
    FrameParser parser(oneMiB);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        parser.append(ByteView(&frame[i], 1));
        auto message = parser.next();
        if (i + 1 < frame.size()) {
            EXPECT_FALSE(message) << i;
        } else {
            ASSERT_TRUE(message);
            EXPECT_EQ(message->type, MessageType::input);
            EXPECT_EQ(message->payload, (Bytes{1, 2, 3, 4, 5}));
        }
    }
    EXPECT_EQ(parser.bufferedBytes(), 0);
    EXPECT_FALSE(parser.next());
}

TEST(FrameParserTest, SeveralFramesInOneAppendComeOutInOrder) {
    Bytes bytes;
    for (std::uint8_t i = 0; i < 5; ++i) {
        auto frame = Message(MessageType::terminalData, Bytes(i, i)).encoded();
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    FrameParser parser(oneMiB);
    parser.append(bytes);
    auto first = parser.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->payload.empty()) << "an empty payload is yielded with its header";
    auto rest = parser.drain();
    ASSERT_EQ(rest.size(), 4u);
    for (std::uint8_t i = 1; i < 5; ++i) EXPECT_EQ(rest[i - 1].payload, Bytes(i, i));
}

TEST(FrameParserTest, UnassignedCodesFailAsSoonAsTheHeaderIsComplete) {
    for (std::uint8_t code : {0, 11, 12, 30, 255}) {
        FrameParser parser(oneMiB);
        parser.append(header(code, 0, 100)); // payload not yet here
        EXPECT_EQ(errorOf(parser), ProtocolError::unknownMessageType(code)) << int(code);
        EXPECT_EQ(std::string(errorOf(parser).what()), "unknown message type " + std::to_string(code))
            << "stays stuck on the same frame";
        EXPECT_EQ(parser.bufferedBytes(), 6);
    }
}

TEST(FrameParserTest, PayloadLimits) {
    FrameParser limited(oneMiB);
    limited.setMaxPayload(16'384);
    limited.append(header(20, 0, 16'385));
    EXPECT_EQ(errorOf(limited), ProtocolError::payloadTooLarge(16'385));
    EXPECT_EQ(std::string(errorOf(limited).what()), "payload too large: 16385 bytes");

    FrameParser atLimit(oneMiB);
    atLimit.setMaxPayload(16'384);
    atLimit.append(header(20, 0, 16'384));
    EXPECT_FALSE(atLimit.next()) << "waits for its payload";

    FrameParser raised(oneMiB);
    raised.setMaxPayload(WireFormat::maxPayload * 2);
    raised.append(header(22, 0, 67'108'865));
    EXPECT_EQ(errorOf(raised), ProtocolError::payloadTooLarge(67'108'865));
}

TEST(FrameParserTest, FlagBitsPassUnchanged) {
    FrameParser parser(oneMiB);
    parser.append(Message(MessageType::videoFrame, Bytes{9}, MessageFlags{0xA5}).encoded());
    auto message = parser.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->flags.rawValue, 0xA5);
    EXPECT_TRUE(message->flags.contains(MessageFlags::keyframe));
}

TEST(FrameParserTest, CompactsOnlyOnceTheThresholdIsConsumed) {
    // Frames of 1 KiB total; a trailing partial header keeps unread bytes in the buffer.
    const Bytes frame = Message(MessageType::transferChunk, Bytes(1024 - 6, 7)).encoded();
    FrameParser parser(oneMiB);
    Bytes bytes;
    for (int i = 0; i < 1024; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.push_back(22); // first byte of the next header
    parser.append(bytes);

    FrameParser exact(oneMiB);
    Bytes exactBytes = Message(MessageType::transferChunk, Bytes(oneMiB - 1 - 6, 1)).encoded();
    exactBytes.push_back(22);
    exact.append(exactBytes);
    ASSERT_TRUE(exact.next());
    EXPECT_EQ(exact.readIndex(), oneMiB - 1) << "1,048,575 consumed: nothing moved";
    EXPECT_EQ(exact.bufferedBytes(), 1);

    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(parser.next());
    EXPECT_EQ(parser.readIndex(), 1023 * 1024);
    ASSERT_TRUE(parser.next());
    EXPECT_EQ(parser.readIndex(), 0) << "1,048,576 consumed: dropped from the front";
    EXPECT_EQ(parser.bufferedBytes(), 1);
}

TEST(FrameParserTest, BufferedBytesCountsOnlyWhatIsBehindATakenFrame) {
    FrameParser parser(oneMiB);
    Bytes bytes = Message(MessageType::ping, Bytes(8, 1)).encoded();
    bytes.insert(bytes.end(), {6, 0, 0});
    parser.append(bytes);
    ASSERT_TRUE(parser.next());
    EXPECT_EQ(parser.bufferedBytes(), 3);
}

TEST(FrameParserTest, DrainPassesErrorsOn) {
    FrameParser parser(oneMiB);
    Bytes bytes = Message(MessageType::ping, Bytes(8, 1)).encoded();
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});
    parser.append(bytes);
    EXPECT_THROW(parser.drain(), ProtocolError);
}

} // namespace
} // namespace quillmoor
