#include "Vantory_Server/ui/ViewTexts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmoor {
namespace {

const Date now{700'000'000};

Date after(double seconds) { return {now.secondsSinceReference + seconds}; }

struct IntervalCase {
    double seconds;
    const char* text;
};

class CountdownText : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(CountdownText, RoundsToWholeSecondsAndNeverGoesBelowZero) {
    EXPECT_EQ(countdownText(after(GetParam().seconds), now), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CountdownText,
                         ::testing::Values(IntervalCase{180, "3:00"}, IntervalCase{179.6, "3:00"},
                                           IntervalCase{179.4, "2:59"}, IntervalCase{65, "1:05"},
                                           IntervalCase{7, "0:07"}, IntervalCase{0.5, "0:01"},
                                           IntervalCase{0.4, "0:00"}, IntervalCase{0, "0:00"},
                                           IntervalCase{-0.5, "0:00"}, IntervalCase{-90, "0:00"},
                                           IntervalCase{59.5, "1:00"}, IntervalCase{3725, "62:05"},
                                           IntervalCase{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                                           IntervalCase{-std::numeric_limits<double>::infinity(), "0:00"}));

class DurationText : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(DurationText, CountsWholeMinutesThenHours) {
    EXPECT_EQ(durationText(now, after(GetParam().seconds)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, DurationText,
                         ::testing::Values(IntervalCase{0, "just now"}, IntervalCase{59.9, "just now"},
                                           IntervalCase{60, "1 min"}, IntervalCase{119.9, "1 min"},
                                           IntervalCase{300, "5 min"}, IntervalCase{3599, "59 min"},
                                           IntervalCase{3600, "1 h"}, IntervalCase{3659, "1 h"},
                                           IntervalCase{3900, "1 h 5 min"}, IntervalCase{7200, "2 h"},
                                           IntervalCase{90'060, "25 h 1 min"}, IntervalCase{-120, "just now"},
                                           IntervalCase{std::numeric_limits<double>::quiet_NaN(), "just now"}));

// A corrupt stored date must not overflow the arithmetic (the sanitizers would stop the test).
TEST(ViewTexts, FarOffDatesStillGiveATextOfTheirSign) {
    EXPECT_NE(durationText(Date{-1e300}, now), "just now");
    EXPECT_EQ(durationText(Date{1e300}, now), "just now");
    EXPECT_NE(countdownText(Date{1e300}, now), "0:00");
    EXPECT_EQ(countdownText(Date{-1e300}, now), "0:00");
}

struct PlatformCase {
    std::optional<std::string> platform;
    const char* symbol;
    std::optional<std::string> displayName;
};

class PlatformTexts : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTexts, NameTheSymbolAndTheShownName) {
    EXPECT_EQ(platformSymbol(GetParam().platform), GetParam().symbol);
    EXPECT_EQ(platformDisplayName(GetParam().platform), GetParam().displayName);
}

// The symbol takes any platform containing "ios" for a phone; the shown name only the exact word.
INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformTexts,
    ::testing::Values(PlatformCase{"iPadOS", "ipad", "iPadOS"}, PlatformCase{"iPhone", "iphone", "iOS"},
                      PlatformCase{"iphoneos", "iphone", "iOS"}, PlatformCase{"iOS", "iphone", "iOS"},
                      PlatformCase{"visionOS", "iphone", "visionOS"}, PlatformCase{"watchOS", "iphone", "watchOS"},
                      PlatformCase{"watchos", "iphone", "watchos"},
                      PlatformCase{"macOS", "laptopcomputer", "macOS"},
                      PlatformCase{"Mac Catalyst", "laptopcomputer", "macOS"},
                      PlatformCase{"Windows", "pc", "Windows"}, PlatformCase{"Linux", "pc", "Linux"},
                      PlatformCase{"web", "globe", "web"}, PlatformCase{"Browser", "globe", "Browser"},
                      PlatformCase{"Android", "iphone", "Android"}, PlatformCase{"", "iphone", ""},
                      PlatformCase{std::nullopt, "iphone", std::nullopt}));

} // namespace
} // namespace quillmoor
