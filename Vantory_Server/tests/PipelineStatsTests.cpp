#include "Vantory_Server/engine/PipelineStats.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmoor {
namespace {

TEST(PipelineStats, ASampleSumsTheSecondAndStartsTheNextFromZero) {
    PipelineStats stats;
    for (int i = 0; i < 3; ++i) stats.countCaptured();
    stats.countRefused();
    for (int i = 0; i < 2; ++i) stats.countWaited();
    stats.countEncoded(1'000'000, true, 0.004);
    stats.countEncoded(250'000, false, 0.010);
    stats.countSent();
    const StatsSample sample = stats.takeSample();
    EXPECT_EQ(sample.captured, 3);
    EXPECT_EQ(sample.refused, 1);
    EXPECT_EQ(sample.waited, 2);
    EXPECT_EQ(sample.encoded, 2);
    EXPECT_EQ(sample.keyframes, 1);
    EXPECT_EQ(sample.sent, 1);
    EXPECT_DOUBLE_EQ(sample.megabits, 10.0);
    EXPECT_DOUBLE_EQ(sample.encodeAverageMs, 7.0);
    EXPECT_DOUBLE_EQ(sample.encodeMaxMs, 10.0);

    EXPECT_EQ(stats.takeSample(), StatsSample{}) << "every counter starts again from 0";
    stats.countCaptured();
    const StatsSample idle = stats.takeSample();
    EXPECT_EQ(idle.captured, 1);
    EXPECT_EQ(idle.encodeAverageMs, 0) << "nothing encoded: no division by zero";
    EXPECT_EQ(stats.takeSample(), StatsSample{});
}

TEST(PipelineStats, CountsFromSeveralThreadsAreNeitherLostNorCountedTwice) {
    PipelineStats stats;
    constexpr int perThread = 10'000;
    std::int64_t sampled = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) stats.countCaptured();
            });
        for (int i = 0; i < 100; ++i) sampled += stats.takeSample().captured;
    }
    sampled += stats.takeSample().captured;
    EXPECT_EQ(sampled, 3 * perThread);
}

} // namespace
} // namespace quillmoor
