#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/transport/Channel.hpp"
#include "protocol/transport/ChunkLanes.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "protocol/transport/QUICError.hpp"
#include "protocol/transport/TransportKind.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(ChannelTest, MessagesTravelOnTheirChannel) {
    for (std::size_t code = 0; code < 256; ++code) {
        auto type = messageTypeFromRaw(static_cast<std::uint8_t>(code));
        if (!type) continue;
        Channel expected = Channel::control;
        if (*type == MessageType::videoFormat || *type == MessageType::videoFrame) expected = Channel::video;
        if (*type == MessageType::transferChunk) expected = Channel::transfer;
        EXPECT_EQ(channelOf(*type), expected) << name(*type);
    }
    EXPECT_EQ(channelOf(MessageType::transferControl), Channel::control);
}

TEST(ChannelTest, RawValuesAreThePreambleByte) {
    EXPECT_EQ(allChannels, (std::array{Channel::control, Channel::video, Channel::transfer}));
    for (std::uint8_t raw = 0; raw < 3; ++raw) EXPECT_EQ(rawValue(*channelFromRaw(raw)), raw);
    EXPECT_FALSE(channelFromRaw(3));
    EXPECT_FALSE(channelFromRaw(255));
}

TEST(ChannelTest, PurposesOpenControlAndVideoForDisplayOnly) {
    EXPECT_EQ(opensOnConnect(SessionPurpose::display), (std::vector{Channel::control, Channel::video}));
    EXPECT_EQ(opensOnConnect(SessionPurpose::files), (std::vector{Channel::control}));
    EXPECT_EQ(opensOnConnect(SessionPurpose::terminal), (std::vector{Channel::control}));
    for (auto purpose : allSessionPurposes) {
        const auto channels = opensOnConnect(purpose);
        EXPECT_EQ(std::count(channels.begin(), channels.end(), Channel::transfer), 0);
    }
}

TEST(ChunkLanesTest, AStreamKeepsTheChannelOfItsFirstChunk) {
    struct Step {
        std::uint32_t stream;
        bool last;
        bool transferOpen;
        Channel expected;
        const char* why;
    };
    ChunkLanes lanes;
    const std::vector<Step> steps{
        {1, false, false, Channel::control, "no transfer connection yet"},
        {1, false, true, Channel::control, "begun on control, it stays there when transfer opens"},
        {3, false, true, Channel::transfer, "a stream begun after transfer opened uses it"},
        {1, true, true, Channel::control, "its last chunk too"},
        {1, false, true, Channel::transfer, "the id is free again after the last chunk"},
        {5, false, false, Channel::control, "another stream begun on control"},
        {5, true, false, Channel::control, "a stream of one chunk leaves nothing behind"},
        {7, false, false, Channel::control, "begun on control, then ended early"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(lanes.channelFor(step.stream, step.last, step.transferOpen), step.expected) << step.why;
    lanes.forget(7);
    EXPECT_EQ(lanes.channelFor(7, false, true), Channel::transfer) << "a forgotten stream is a new one";
    EXPECT_EQ(lanes.channelFor(5, false, true), Channel::transfer);
}

TEST(TransportKindTest, RawValuesAreLowerCaseAndExact) {
    EXPECT_EQ(transportKindFromRaw("tcp"), TransportKind::tcp);
    EXPECT_EQ(transportKindFromRaw("quic"), TransportKind::quic);
    EXPECT_FALSE(transportKindFromRaw("QUIC"));
    EXPECT_EQ(description(TransportKind::tcp), "TCP");
    EXPECT_EQ(description(TransportKind::quic), "QUIC (a connection per channel, pinned)");
}

TEST(QUICErrorTest, DescriptionsNameWhatWentWrong) {
    const std::string expected = "0123456789abcdef" + std::string(48, '0');
    const std::string presented = "fedcba9876543210" + std::string(48, '1');
    const auto untrusted = QUICError::untrustedHost(expected, presented);
    EXPECT_EQ(std::string(untrusted.what()),
              "the host presented a different key than the one pinned for it.\nexpected  0123-4567-89ab-cdef\n"
              "presented fedc-ba98-7654-3210\nIf the host was reset this is expected and the pin has to be "
              "forgotten; otherwise something is impersonating it.");
    EXPECT_EQ(untrusted.expected(), expected);
    EXPECT_EQ(std::string(QUICError::timedOut(10).what()), "no channel connected within 10s");
    EXPECT_EQ(std::string(QUICError::timedOut(2.9).what()), "no channel connected within 2s");
    EXPECT_EQ(std::string(QUICError::badPreamble().what()), "a connection did not identify its session");
}

TEST(QUICDefaultsTest, PreambleIsMagicSessionAndChannel) {
    EXPECT_EQ(QUICDefaults::preambleSize, QUICDefaults::magic.size() + QUICDefaults::sessionIDSize + 1);
    EXPECT_EQ(std::string(QUICDefaults::magic.begin(), QUICDefaults::magic.end()), "VTZ1");
}

} // namespace
} // namespace quillmoor
