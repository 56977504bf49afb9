#pragma once

#include "Vantory_Server/engine/StatsSample.hpp"
#include "protocol/wire/Date.hpp"

#include <QLocale>
#include <QString>

#include <optional>
#include <string>

namespace quillmoor {

/// The pipeline's figures of the last second, e.g. "30 fps captured · 30 encoded · 4.2 Mbps · encode 3.1 ms
/// avg", then " · display " and `displaySummary` when there is one.
QString statsLineText(const StatsSample& stats, const std::optional<std::string>& displaySummary);

/// The time of day of a line of the activity log as `locale` writes it (hours, minutes and seconds).
QString logTimeText(Date date, const QLocale& locale = QLocale());

/// One line of the activity log: `logTimeText`, two spaces, then `text`.
QString logLineText(Date date, const std::string& text, const QLocale& locale = QLocale());

} // namespace quillmoor
