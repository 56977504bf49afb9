#include "platform/runtime/Clock.hpp"
#include "protocol/messages/ClockOffsetEstimator.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

Bytes pong(std::uint64_t sent, std::uint64_t host) {
    return ClockSync::pongPayload(ClockSync::pingPayload(sent), host);
}

TEST(ClockSyncTest, PongLayout) {
    Bytes bytes = pong(0x0102030405060708, 0x1112131415161718);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
    EXPECT_EQ(ClockSync::pongPayload(Bytes{9, 9, 9}, 1).size(), 11u) << "echoes any length";
}

TEST(ClockSyncTest, Samples) {
    EXPECT_EQ(ClockSync::sample(pong(1000, 50'000), 1400), (ClockSync::Sample{400, 48'800}));
    EXPECT_FALSE(ClockSync::sample(pong(1000, 50'000), 999));
    Bytes shortPong = pong(1000, 50'000);
    shortPong.pop_back();
    EXPECT_FALSE(ClockSync::sample(shortPong, 1400));
    Bytes longPong = pong(1000, 50'000);
    longPong.resize(24, 0xFF);
    EXPECT_EQ(ClockSync::sample(longPong, 1400), (ClockSync::Sample{400, 48'800}));
    EXPECT_EQ(ClockSync::sample(pong(1000, 0), 1400)->offsetMicros, -1200) << "host clock behind";
}

TEST(ClockOffsetEstimatorTest, WindowAndShortestRoundTrip) {
    ClockOffsetEstimator estimator(3);
    EXPECT_FALSE(estimator.offsetMicros());
    EXPECT_FALSE(estimator.latestRoundTripMilliseconds());
    EXPECT_FALSE(estimator.latencyMilliseconds(0, 0));
    estimator.add({500, 1});
    estimator.add({300, 2});
    estimator.add({300, 3});
    estimator.add({700, 4});
    EXPECT_EQ(estimator.samples().size(), 3u);
    EXPECT_EQ(estimator.offsetMicros(), 2) << "oldest of equal round trips";
    EXPECT_EQ(estimator.latestRoundTripMilliseconds(), 0.7);
    estimator.reset();
    EXPECT_FALSE(estimator.offsetMicros());
}

TEST(ClockOffsetEstimatorTest, Latency) {
    ClockOffsetEstimator estimator(8);
    estimator.add({400, 48'800});
    EXPECT_EQ(estimator.latencyMilliseconds(30'300, 11'500), 30.0);
    EXPECT_EQ(estimator.latencyMilliseconds(61'300, 11'500), -1.0) << "a negative age is returned as it is";
}

TEST(ClockTest, MicrosNeverGoBackwards) {
    auto a = Clock::micros();
    auto b = Clock::micros();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0u);
}

} // namespace
} // namespace quillmoor
