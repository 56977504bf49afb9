#include "Vantory_Server/ui/ActivityTexts.hpp"

#include <QDateTime>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillmoor {
namespace {

constexpr double maxMilliseconds = 1e16;

} // namespace

QString statsLineText(const StatsSample& stats, const std::optional<std::string>& displaySummary) {
    std::string line = fmt::format("{} fps captured · {} encoded · {:.1f} Mbps · encode {:.1f} ms avg",
                                   stats.captured, stats.encoded, stats.megabits, stats.encodeAverageMs);
    if (displaySummary) line += " · display " + *displaySummary;
    return QString::fromStdString(line);
}

QString logTimeText(Date date, const QLocale& locale) {
    // Clamped to some hundred thousand years either side, so that a corrupt date cannot overflow the cast.
    const double milliseconds = std::clamp(date.unixSeconds() * 1000, -maxMilliseconds, maxMilliseconds);
    const QTime time =
        QDateTime::fromMSecsSinceEpoch(std::isnan(milliseconds) ? 0 : static_cast<qint64>(milliseconds)).time();
    // The locale's long time format names the time zone too; its short one, with the seconds added, keeps the
    // order and the 12- or 24-hour clock of the user's locale.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return locale.toString(time, format);
}

QString logLineText(Date date, const std::string& text, const QLocale& locale) {
    return logTimeText(date, locale) + QStringLiteral("  ") + QString::fromStdString(text);
}

} // namespace quillmoor
