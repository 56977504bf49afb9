#include "Vantory_Server/ui/ActivityTexts.hpp"
#include "Vantory_Server/ui/SessionTexts.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

namespace quillmoor {
namespace {

TEST(SessionTexts, NameWhatADeviceDoesAndHowManyArePaired) {
    EXPECT_EQ(purposeText(SessionPurpose::display), "Controlling this Mac");
    EXPECT_EQ(purposeText(SessionPurpose::files), "Browsing files");
    EXPECT_EQ(purposeText(SessionPurpose::terminal), "Using Terminal");
    EXPECT_EQ(deviceCountText(0), "0 devices");
    EXPECT_EQ(deviceCountText(1), "1 device");
    EXPECT_EQ(deviceCountText(2), "2 devices");
    EXPECT_EQ(deviceCountText(11), "11 devices");
}

struct Relative {
    double secondsAgo;
    const char* text;
};

class RelativeDate : public ::testing::TestWithParam<Relative> {};

TEST_P(RelativeDate, UsesTheLargestWholeUnit) {
    const Date now{800'000'000};
    EXPECT_EQ(relativeDateText(Date{now.secondsSinceReference - GetParam().secondsAgo}, now), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RelativeDate,
                         ::testing::Values(Relative{0, "now"}, Relative{0.9, "now"}, Relative{-0.9, "now"},
                                           Relative{1, "1 second ago"}, Relative{59.9, "59 seconds ago"},
                                           Relative{60, "1 minute ago"}, Relative{300, "5 minutes ago"},
                                           Relative{3'600, "1 hour ago"}, Relative{86'399, "23 hours ago"},
                                           Relative{86'400, "1 day ago"}, Relative{13 * 86'400, "1 week ago"},
                                           Relative{45 * 86'400, "1 month ago"},
                                           Relative{800 * 86'400, "2 years ago"}, Relative{-180, "in 3 minutes"},
                                           Relative{-7'200, "in 2 hours"},
                                           Relative{std::numeric_limits<double>::quiet_NaN(), "now"},
                                           Relative{1e300, "1000000000000 years ago"}));

TEST(ActivityTexts, StatisticsLineEndsWithTheDisplayWhenThereIsOne) {
    const StatsSample stats{.captured = 30, .encoded = 29, .megabits = 4.25, .encodeAverageMs = 3.14};
    EXPECT_EQ(statsLineText(stats, std::nullopt).toStdString(),
              "30 fps captured · 29 encoded · 4.2 Mbps · encode 3.1 ms avg");
    EXPECT_EQ(statsLineText(stats, std::string("1920×1080 virtual")).toStdString(),
              "30 fps captured · 29 encoded · 4.2 Mbps · encode 3.1 ms avg · display 1920×1080 virtual");
    EXPECT_EQ(statsLineText(StatsSample{}, std::nullopt).toStdString(),
              "0 fps captured · 0 encoded · 0.0 Mbps · encode 0.0 ms avg");
}

TEST(ActivityTexts, LogLineShowsTheTimeWithSecondsInTheLocalesClock) {
    // 37 seconds past a minute in every time zone (zones differ by whole minutes).
    const Date date = Date::fromUnixSeconds(1'700'000'017);
    const struct {
        QLocale locale;
        const char* pattern;
    } cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates), R"(^\d{1,2}:\d{2}:37.?(AM|PM)  Server started$)"},
                 {QLocale(QLocale::German, QLocale::Germany), R"(^\d{2}:\d{2}:37  Server started$)"},
                 {QLocale::c(), R"(^\d{2}:\d{2}:37  Server started$)"}};
    for (const auto& [locale, pattern] : cases) {
        const QString line = logLineText(date, "Server started", locale);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(pattern)).match(line).hasMatch())
            << line.toStdString() << " in " << locale.name().toStdString();
    }
    EXPECT_TRUE(logLineText(Date{std::numeric_limits<double>::infinity()}, "x").endsWith(QStringLiteral("  x")));
}

} // namespace
} // namespace quillmoor
