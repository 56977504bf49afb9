#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/messages/CursorUpdate.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/tests/TestBytes.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quillmoor {
namespace {

using test::fromHex;

ProtocolError::Kind failureKind(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const ProtocolError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoded without error";
    return ProtocolError::Kind::payloadTooLarge;
}

Bytes withExtra(Bytes bytes) {
    bytes.push_back(0xEE);
    return bytes;
}

const Bytes scrollBytes = fromHex("04 00 0000 3F000000 3E800000 00000000 C0600000 1234");
const InputEvent scroll{InputEvent::Kind::scroll, InputEvent::Button::left, {}, 0.5f, 0.25f, 0.0f, -3.5f, 0x1234};

TEST(InputEventTest, EncodesTheFixedLayoutAndDecodesBack) {
    EXPECT_EQ(scroll.encoded(), scrollBytes);
    EXPECT_EQ(InputEvent::decode(scrollBytes), scroll);
    EXPECT_EQ(InputEvent::decode(withExtra(scrollBytes)), scroll);

    InputEvent key{InputEvent::Kind::keyDown, InputEvent::Button::middle,
                   {InputEvent::Modifiers::shift | InputEvent::Modifiers::command}, -0.0f, 1.0f, 0, 0, 4};
    EXPECT_EQ(key.encoded(), fromHex("05 02 0009 80000000 3F800000 00000000 00000000 0004"));
    EXPECT_EQ(InputEvent::decode(key.encoded()), key);
}

TEST(InputEventTest, KindAndButtonBytes) {
    struct Case {
        std::uint8_t kind;
        std::uint8_t button;
        std::optional<InputEvent::Kind> expectedKind;
        InputEvent::Button expectedButton;
    };
    for (const auto& c : {
             Case{1, 0, InputEvent::Kind::pointerMove, InputEvent::Button::left},
             Case{2, 1, InputEvent::Kind::pointerDown, InputEvent::Button::right},
             Case{3, 2, InputEvent::Kind::pointerUp, InputEvent::Button::middle},
             Case{6, 9, InputEvent::Kind::keyUp, InputEvent::Button::left},
             Case{5, 255, InputEvent::Kind::keyDown, InputEvent::Button::left},
             Case{0, 0, std::nullopt, InputEvent::Button::left},
             Case{7, 0, std::nullopt, InputEvent::Button::left},
             Case{255, 0, std::nullopt, InputEvent::Button::left},
         }) {
        Bytes bytes = scrollBytes;
        bytes[0] = c.kind;
        bytes[1] = c.button;
        if (c.expectedKind) {
            const InputEvent event = InputEvent::decode(bytes);
            EXPECT_EQ(event.kind, *c.expectedKind) << int(c.kind);
            EXPECT_EQ(event.button, c.expectedButton) << int(c.button);
        } else {
            try {
                InputEvent::decode(bytes);
                ADD_FAILURE() << "kind " << int(c.kind) << " decoded";
            } catch (const ProtocolError& error) {
                EXPECT_EQ(error, ProtocolError::unknownMessageType(c.kind));
                EXPECT_EQ(std::string(error.what()), "unknown message type " + std::to_string(c.kind));
            }
        }
    }
}

TEST(InputEventTest, UnnamedModifierBitsSurvive) {
    Bytes bytes = scrollBytes;
    bytes[2] = 0xFF;
    bytes[3] = 0xE0;
    const InputEvent event = InputEvent::decode(bytes);
    EXPECT_EQ(event.modifiers.rawValue, 0xFFE0);
    EXPECT_FALSE(event.modifiers.contains(InputEvent::Modifiers::shift));
    EXPECT_EQ(event.encoded(), bytes);
}

TEST(InputEventTest, NaNNeverComparesEqual) {
    InputEvent event = scroll;
    event.x = std::nanf("");
    EXPECT_FALSE(InputEvent::decode(event.encoded()) == event);
}

const CursorUpdate cursor{7, 0.5f, 1.0f, 0.25f, 0.125f, 0.0f, -1.0f, true};
const Bytes cursorBytes = fromHex("00000007 3F000000 3F800000 3E800000 3E000000 00000000 BF800000 01");

TEST(CursorUpdateTest, EncodesTheFixedLayoutAndDecodesBack) {
    EXPECT_EQ(cursor.encoded(), cursorBytes);
    EXPECT_EQ(CursorUpdate::decode(withExtra(cursorBytes)), cursor);

    CursorUpdate hidden = cursor;
    hidden.visible = false;
    EXPECT_EQ(hidden.encoded()[28], 0x00);
    EXPECT_EQ(CursorUpdate::decode(hidden.encoded()), hidden);

    Bytes two = cursorBytes;
    two[28] = 0x02;
    EXPECT_TRUE(CursorUpdate::decode(two).visible);
}

TEST(CursorImageMessageTest, IdentifierThenImage) {
    const Bytes png = fromHex("89504E47");
    EXPECT_EQ(CursorImageMessage::encode(0x01020304, png), fromHex("01020304 89504E47"));
    EXPECT_EQ(CursorImageMessage::decode(fromHex("01020304 89504E47")),
              (CursorImageMessage::Contents{0x01020304, png}));
    EXPECT_EQ(CursorImageMessage::decode(fromHex("00000009 AB")), (CursorImageMessage::Contents{9, {0xAB}}));
}

const NetworkReport report{5'000'000, 60, 12.5f, 40.0f};
const Bytes reportBytes = fromHex("004C4B40 003C 41480000 42200000");

TEST(NetworkReportTest, EncodesTheFixedLayoutAndDecodesBack) {
    EXPECT_EQ(report.encoded(), reportBytes);
    EXPECT_EQ(NetworkReport::decode(withExtra(reportBytes)), report);
    EXPECT_DOUBLE_EQ(report.megabitsPerSecond(), 40.0);
}

const VideoFrameHeader frameHeader{0x0102030405060708, -2, 600};
const Bytes frameHeaderBytes = fromHex("0102030405060708 FFFFFFFFFFFFFFFE 00000258");

TEST(VideoFrameHeaderTest, HeaderThenTheFrame) {
    EXPECT_EQ(frameHeader.encoded(), frameHeaderBytes);
    auto [header, frame] = VideoFrameHeader::decode(frameHeaderBytes);
    EXPECT_EQ(header, frameHeader);
    EXPECT_TRUE(frame.empty());

    Bytes withFrame = frameHeaderBytes;
    withFrame.insert(withFrame.end(), {0, 0, 0, 1, 0x65});
    auto [header2, frame2] = VideoFrameHeader::decode(withFrame);
    EXPECT_EQ(header2, frameHeader);
    EXPECT_EQ(Bytes(frame2.begin(), frame2.end()), (Bytes{0, 0, 0, 1, 0x65}));
}

TEST(BinaryPayloadTest, OneByteShortIsTruncated) {
    struct Case {
        const char* name;
        Bytes full;
        std::function<void(ByteView)> decode;
    };
    const std::vector<Case> cases{
        {"input", scrollBytes, [](ByteView b) { InputEvent::decode(b); }},
        {"cursor", cursorBytes, [](ByteView b) { CursorUpdate::decode(b); }},
        {"cursor image", fromHex("00000001 AB"), [](ByteView b) { CursorImageMessage::decode(b); }},
        {"network report", reportBytes, [](ByteView b) { NetworkReport::decode(b); }},
        {"frame header", frameHeaderBytes, [](ByteView b) { VideoFrameHeader::decode(b); }},
    };
    for (const auto& c : cases) {
        const ByteView shortByOne(c.full.data(), c.full.size() - 1);
        EXPECT_EQ(failureKind([&] { c.decode(shortByOne); }), ProtocolError::Kind::truncated) << c.name;
        EXPECT_EQ(failureKind([&] { c.decode(ByteView()); }), ProtocolError::Kind::truncated) << c.name;
    }
    try {
        InputEvent::decode(ByteView(scrollBytes.data(), 21));
    } catch (const ProtocolError& error) {
        EXPECT_STREQ(error.what(), "truncated message");
    }
}

TEST(DisplayGeometryTest, JsonAndPixelSize) {
    const DisplayGeometry air = DisplayGeometry::iPadAir11();
    EXPECT_EQ(air.pixelWidth(), 2360);
    EXPECT_EQ(air.pixelHeight(), 1640);
    EXPECT_EQ(textOf(air.encoded()), R"({"pointWidth":1180,"pointHeight":820,"scale":2,"refreshHz":60})");
    EXPECT_EQ(DisplayGeometry::decode(bytesOf(R"({"refreshHz":120,"scale":3,"pointHeight":2,"pointWidth":1,"x":0})")),
              (DisplayGeometry{1, 2, 3, 120}));

    const DisplayGeometry huge{std::numeric_limits<std::int64_t>::max(), 2, 2, 60};
    EXPECT_FALSE(huge.pixelWidth());
    EXPECT_EQ(huge.pixelHeight(), 4);

    for (const char* text : {R"({"pointWidth":1,"pointHeight":2,"scale":3})",
                             R"({"pointWidth":1.5,"pointHeight":2,"scale":3,"refreshHz":60})",
                             R"({"pointWidth":"1","pointHeight":2,"scale":3,"refreshHz":60})", "[]"})
        EXPECT_THROW(DisplayGeometry::decode(bytesOf(text)), JsonDecodeError) << text;
}

TEST(VideoFormatTest, JsonRoundTripAndEquality) {
    const VideoFormat format{VideoCodec::hevc, 2360, 1640, {{0x00, 0x01}, {0x02}}, 4, Chroma::yuv422_10, true};
    const std::string text =
        R"({"codec":"hvc1","pixelWidth":2360,"pixelHeight":1640,"parameterSets":["AAE=","Ag=="],"nalLengthSize":4,"chroma":"422","hardwareEncoded":true})";
    EXPECT_EQ(textOf(format.encoded()), text);
    EXPECT_EQ(VideoFormat::decode(bytesOf(text)), format);
    EXPECT_EQ(format.profile(), (VideoProfile{VideoCodec::hevc, Chroma::yuv422_10, std::nullopt}));

    VideoFormat swapped = format;
    std::swap(swapped.parameterSets[0], swapped.parameterSets[1]);
    EXPECT_NE(swapped, format);

    for (const char* bad : {
             R"({"codec":"vp9","pixelWidth":1,"pixelHeight":1,"parameterSets":[],"nalLengthSize":4,"chroma":"420","hardwareEncoded":true})",
             R"({"codec":"avc1","pixelWidth":1,"pixelHeight":1,"parameterSets":["A"],"nalLengthSize":4,"chroma":"420","hardwareEncoded":true})",
             R"({"codec":"avc1","pixelWidth":1,"pixelHeight":1,"parameterSets":[1],"nalLengthSize":4,"chroma":"420","hardwareEncoded":true})",
             R"({"codec":"avc1","pixelWidth":1,"pixelHeight":1,"parameterSets":[],"nalLengthSize":4,"chroma":"444","hardwareEncoded":true})",
             R"({"codec":"avc1","pixelWidth":1,"pixelHeight":1,"parameterSets":[],"nalLengthSize":4,"chroma":"420"})",
         })
        EXPECT_THROW(VideoFormat::decode(bytesOf(bad)), JsonDecodeError) << bad;
}

} // namespace
} // namespace quillmoor
