#include "protocol/messages/ReplayBuffer.hpp"
#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/messages/TerminalSize.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

const Uuid shell = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

TEST(UuidTest, CanonicalTextEitherCaseWrittenUpper) {
    EXPECT_EQ(Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), shell);
    EXPECT_EQ(shell.text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    for (const char* bad : {"", "6BA7B8109DAD11D180B400C04FD430C8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C",
                            "6BA7B810-9DAD-11D1-80B4-00C04FD430C8A", "6BA7B810-9DAD-11D1-80B4_00C04FD430C8",
                            "6BA7B810-9DAD-11D1-80B4-00C04FD430CG", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(UuidTest, RandomIdentifiersAreVersion4AndDistinct) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.text()[14], '4');
    EXPECT_EQ(Uuid::parse(a.text()), a);
}

TEST(TerminalMessageTest, ExactJsonForms) {
    EXPECT_EQ(textOf(TerminalOpen{shell, 1234, 80, 24}.encoded()),
              R"({"shellID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","received":1234,"columns":80,"rows":24})");
    EXPECT_EQ(textOf(TerminalOpen{std::nullopt, 0, 80, 24}.encoded()), R"({"received":0,"columns":80,"rows":24})");
    EXPECT_EQ(textOf(TerminalOpened{shell, 18446744073709551615ULL, true}.encoded()),
              R"({"shellID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","offset":18446744073709551615,"restart":true})");
    EXPECT_EQ(textOf(TerminalSize{132, 43}.encoded()), R"({"columns":132,"rows":43})");
    EXPECT_EQ(textOf(TerminalExit{std::nullopt, 9}.encoded()), R"({"signal":9})");
    EXPECT_EQ(textOf(TerminalExit{0, std::nullopt}.encoded()), R"({"status":0})");
}

TEST(TerminalMessageTest, Decoding) {
    EXPECT_EQ(TerminalOpen::decode(bytesOf(R"({"received":0,"columns":80,"rows":24})")),
              (TerminalOpen{std::nullopt, 0, 80, 24}));
    EXPECT_EQ(TerminalOpen::decode(bytesOf(R"({"shellID":null,"received":0,"columns":80,"rows":24})")),
              (TerminalOpen{std::nullopt, 0, 80, 24}));
    EXPECT_EQ(TerminalOpen::decode(bytesOf(
                  R"({"rows":-1,"columns":0,"received":5,"shellID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","x":1})")),
              (TerminalOpen{shell, 5, 0, -1}));
    EXPECT_EQ(TerminalOpened::decode(TerminalOpened{shell, 7, false}.encoded()), (TerminalOpened{shell, 7, false}));
    EXPECT_EQ(TerminalExit::decode(bytesOf("{}")), (TerminalExit{}));
    EXPECT_EQ(TerminalExit::decode(bytesOf(R"({"status":127})")), (TerminalExit{127, std::nullopt}));

    for (const char* text : {
             R"({"columns":80,"rows":24})",
             R"({"shellID":"not-a-uuid","received":0,"columns":80,"rows":24})",
             R"({"shellID":7,"received":0,"columns":80,"rows":24})",
             R"({"received":-1,"columns":80,"rows":24})",
             R"({"received":0,"columns":80.5,"rows":24})",
         })
        EXPECT_THROW(TerminalOpen::decode(bytesOf(text)), JsonDecodeError) << text;
    for (const char* text : {R"({"offset":0,"restart":false})",
                             R"({"shellID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","offset":0,"restart":0})"})
        EXPECT_THROW(TerminalOpened::decode(bytesOf(text)), JsonDecodeError) << text;
    EXPECT_THROW(TerminalSize::decode(bytesOf(R"({"columns":80})")), JsonDecodeError);
    EXPECT_THROW(TerminalExit::decode(bytesOf(R"({"status":2147483648})")), JsonDecodeError);
}

TEST(TerminalMessageTest, EveryMessageRoundTrips) {
    for (const TerminalOpen& open : {TerminalOpen{shell, UINT64_MAX, INT64_MIN, INT64_MAX}, TerminalOpen{}})
        EXPECT_EQ(TerminalOpen::decode(open.encoded()), open);
    for (const TerminalOpened& opened : {TerminalOpened{shell, 0, true}, TerminalOpened{Uuid::random(), 99, false}})
        EXPECT_EQ(TerminalOpened::decode(opened.encoded()), opened);
    for (const TerminalSize& size : {TerminalSize{80, 24}, TerminalSize{-1, 0}})
        EXPECT_EQ(TerminalSize::decode(size.encoded()), size);
    for (const TerminalExit& exit : {TerminalExit{}, TerminalExit{127, std::nullopt}, TerminalExit{std::nullopt, 9},
                                     TerminalExit{INT32_MIN, INT32_MAX}})
        EXPECT_EQ(TerminalExit::decode(exit.encoded()), exit);
}

Bytes utf8(const char* s) { return bytesOf(s); }

TEST(ReplayBufferTest, CapacityBelowOneCountsAsOne) {
    ReplayBuffer buffer(0);
    EXPECT_EQ(buffer.capacity(), 1);
    buffer.append(utf8("abc"));
    EXPECT_EQ(buffer.bytes(), utf8("c"));
    EXPECT_EQ(buffer.start(), 2u);
    EXPECT_EQ(buffer.end(), 3u);
    EXPECT_EQ(ReplayBuffer(-5).capacity(), 1);
}

TEST(ReplayBufferTest, TrimsAtLeastAQuarterAndReplaysFromAnOffset) {
    ReplayBuffer buffer(8);
    buffer.append(utf8("0123456789"));
    EXPECT_EQ(buffer.bytes(), utf8("23456789"));
    EXPECT_EQ(buffer.start(), 2u);
    buffer.append(utf8("A"));
    EXPECT_EQ(buffer.bytes(), utf8("456789A"));
    EXPECT_EQ(buffer.start(), 4u);
    EXPECT_EQ(buffer.end(), 11u);
    buffer.append({});
    EXPECT_EQ(buffer.bytes(), utf8("456789A"));
    EXPECT_EQ(buffer.end(), 11u);

    struct Case {
        std::uint64_t offset;
        ReplayBuffer::Replay expected;
    };
    for (const auto& c : {
             Case{0, {4, utf8("456789A"), true}},
             Case{3, {4, utf8("456789A"), true}},
             Case{4, {4, utf8("456789A"), false}},
             Case{6, {6, utf8("6789A"), false}},
             Case{11, {11, {}, false}},
             Case{20, {11, {}, false}},
             Case{UINT64_MAX, {11, {}, false}},
         })
        EXPECT_EQ(buffer.since(c.offset), c.expected) << c.offset;
}

TEST(ReplayBufferTest, FullCapacityKeepsBetweenThreeQuartersAndAll) {
    ReplayBuffer buffer(524'288);
    const Bytes chunk(1000, 'x');
    std::uint64_t written = 0;
    for (int i = 0; i < 2000; ++i) {
        buffer.append(chunk);
        written += chunk.size();
        EXPECT_LE(buffer.bytes().size(), 524'288u);
        if (written > 524'288) {
            EXPECT_GT(buffer.bytes().size(), 393'216u);
        }
        ASSERT_EQ(buffer.end(), written);
    }
}

} // namespace
} // namespace quillmoor
