#include "Vantory_Server/engine/LastFrame.hpp"
#include "Vantory_Server/engine/PipelineDepthPolicy.hpp"
#include "Vantory_Server/engine/RetryBackoff.hpp"
#include "platform/base/Chroma.hpp"
#include "platform/runtime/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quillmoor {
namespace {

using Change = PipelineDepthPolicy::Change;
const Change raised{2, "dropping 16% of frames, raising pipeline depth to 2"};
const Change lowered{1, "screen is quiet, lowering pipeline depth to 1"};

TEST(PipelineDepthPolicy, RaisesOnALossySecondAndLowersAfterFiveQuietOnes) {
    struct Second {
        std::int64_t captured, encoded, depth;
        std::optional<Change> expected;
    };
    struct Case {
        const char* name;
        std::vector<Second> seconds;
    };
    const Case cases[] = {
        {"60 captured, 50 encoded at depth 1", {{60, 50, 1, raised}}},
        {"the same loss at depth 2 changes nothing", {{60, 50, 2, std::nullopt}}},
        {"5% lost is not more than 5%", {{60, 57, 1, std::nullopt}}},
        {"five or fewer frames say nothing", {{5, 0, 1, std::nullopt}}},
        {"five quiet seconds lower it on the fifth",
         {{20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {20, 20, 2, std::nullopt}, {20, 20, 2, lowered}}},
        {"a busy second starts the count again",
         {{20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {30, 30, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, lowered}}},
        {"seconds with few frames neither count nor reset",
         {{20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {3, 3, 2, std::nullopt},
          {20, 20, 2, std::nullopt}, {4, 0, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {20, 20, 2, lowered}}},
        {"a second with 1% lost is not quiet",
         {{20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {20, 20, 2, std::nullopt}, {100, 99, 2, std::nullopt}, {20, 20, 2, std::nullopt}}},
        {"the count starts over after lowering",
         {{20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt}, {20, 20, 2, std::nullopt},
          {20, 20, 2, std::nullopt}, {20, 20, 2, lowered}, {60, 50, 1, raised}, {20, 20, 2, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineDepthPolicy policy;
        for (std::size_t i = 0; i < c.seconds.size(); ++i) {
            const Second& second = c.seconds[i];
            EXPECT_EQ(policy.second(second.captured, second.encoded, second.depth), second.expected)
                << "second " << i + 1;
        }
    }
}

TEST(RetryBackoff, WaitsHalfASecondMorePerAttemptUpToFiveThenGivesUpOnce) {
    using namespace std::chrono_literals;
    RetryBackoff backoff;
    std::vector<Clock::Duration> delays;
    for (int attempt = 1; attempt <= RetryBackoff::attemptLimit; ++attempt) {
        EXPECT_EQ(backoff.fail(), attempt);
        EXPECT_FALSE(backoff.gaveUp());
        delays.push_back(RetryBackoff::delay(attempt));
    }
    EXPECT_EQ(delays, (std::vector<Clock::Duration>{500ms, 1000ms, 1500ms, 2000ms, 2500ms, 3000ms, 3500ms, 4000ms,
                                                     4500ms, 5000ms}));
    EXPECT_EQ(RetryBackoff::delay(40), 5s) << "never more than five seconds";
    backoff.fail();
    EXPECT_TRUE(backoff.gaveUp());
    EXPECT_TRUE(backoff.justGaveUp());
    backoff.fail();
    EXPECT_TRUE(backoff.gaveUp());
    EXPECT_FALSE(backoff.justGaveUp()) << "a later failure does not give up a second time";
    backoff.succeeded();
    EXPECT_EQ(backoff.fail(), 1) << "a success starts a new streak";
}

TEST(LastFrame, DropsFramesThatDoNotAdvanceAndKeepsOnlyRememberedOnes) {
    const auto first = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), 16, 16);
    const auto second = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), 16, 16);
    LastFrame last;
    EXPECT_TRUE(last.admit(first, LastFrame::presentationTime(1'000), true));
    EXPECT_FALSE(last.admit(second, LastFrame::presentationTime(1'000), true)) << "an equal time is stale";
    EXPECT_FALSE(last.admit(second, LastFrame::presentationTime(999), true)) << "an earlier time is stale";
    EXPECT_EQ(last.frame(), first);
    EXPECT_TRUE(last.admit(second, MediaTime::make(1'001, 1'000'000), false));
    EXPECT_EQ(last.frame(), first) << "a re-encode does not replace the kept frame";
    EXPECT_FALSE(last.admit(second, MediaTime::make(1, 1'000), true))
        << "one millisecond is 1,000 microseconds: not later than 1,001";
    EXPECT_TRUE(last.admit(second, MediaTime::make(2, 1'000), true));
    EXPECT_EQ(last.frame(), second);
    last.forget();
    EXPECT_EQ(last.frame(), nullptr);
    EXPECT_FALSE(last.admit(first, LastFrame::presentationTime(1'500), true)) << "forgetting keeps the newest time";
}

TEST(LastFrame, AKeyframeReencodeStampedNowLeavesTheNextCapturedFrameFresh) {
    const auto frame = std::make_shared<PixelBuffer>(pixelFormat(Chroma::yuv420), 16, 16);
    LastFrame last;
    ASSERT_TRUE(last.admit(frame, LastFrame::presentationTime(Clock::micros()), true));
    ASSERT_TRUE(last.admit(frame, LastFrame::presentationTime(Clock::micros()), false)) << "the re-encode";
    EXPECT_TRUE(last.admit(frame, LastFrame::presentationTime(Clock::micros() + 1), true))
        << "a frame captured after the re-encode is on the same clock and scale, so it is later";
}

} // namespace
} // namespace quillmoor
