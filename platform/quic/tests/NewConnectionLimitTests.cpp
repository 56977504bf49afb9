#include "platform/quic/NewConnectionLimit.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Clock = NewConnectionLimit::Clock;

constexpr std::uint32_t addressA = 0x7f000002;
constexpr std::uint32_t addressB = 0x7f000003;

/// How many of `count` connections from `address` at `at` are let in.
int admitted(NewConnectionLimit& limit, std::uint32_t address, Clock::time_point at, int count) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) admitted += limit.admits(address, at) ? 1 : 0;
    return admitted;
}

TEST(NewConnectionLimitTest, WhileItHoldsEachAddressOpensAFewAtOnceThenOneAnInterval) {
    NewConnectionLimit limit(3, 2s);
    limit.hold(1h);
    const auto start = Clock::now();
    EXPECT_EQ(admitted(limit, addressA, start, 5), 3) << "a few at once";
    EXPECT_EQ(admitted(limit, addressB, start, 5), 3) << "each address has its own allowance";
    EXPECT_EQ(admitted(limit, addressA, start + 1900ms, 1), 0);
    EXPECT_EQ(admitted(limit, addressA, start + 2s, 2), 1) << "one an interval";
    EXPECT_EQ(admitted(limit, addressA, start + 4s, 2), 1);
    EXPECT_EQ(admitted(limit, addressA, start + 1min, 5), 3) << "after a quiet while, a few at once again";
}

TEST(NewConnectionLimitTest, ConnectionsAreCountedBeforeItHoldsAndLetInOnceItHoldsNoLonger) {
    NewConnectionLimit limit(3, 2s);
    const auto start = Clock::now();
    EXPECT_EQ(admitted(limit, addressA, start, 10), 10) << "nothing is held back while it does not hold";
    limit.hold(1min);
    EXPECT_EQ(admitted(limit, addressA, start, 1), 0) << "the allowance was spent before it held";
    EXPECT_EQ(admitted(limit, addressA, start + 2s, 2), 1);
    EXPECT_EQ(admitted(limit, addressA, start + 2min, 10), 10) << "no longer held";
}

} // namespace
} // namespace quillmoor
