#include "Vantory_Server/ui/SessionTexts.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace quillmoor {
namespace {

struct Unit {
    const char* name;
    double seconds;
};

/// Largest first. Months and years are of average length: the text is a rough guide, not a calendar.
constexpr std::array<Unit, 7> units{{{"year", 365.0 * 86'400},
                                     {"month", 30.0 * 86'400},
                                     {"week", 7.0 * 86'400},
                                     {"day", 86'400},
                                     {"hour", 3'600},
                                     {"minute", 60},
                                     {"second", 1}}};

} // namespace

std::string purposeText(SessionPurpose purpose) {
    switch (purpose) {
    case SessionPurpose::display: return "Controlling this Mac";
    case SessionPurpose::files: return "Browsing files";
    case SessionPurpose::terminal: return "Using Terminal";
    }
    return "Controlling this Mac";
}

std::string deviceCountText(std::size_t count) {
    return fmt::format("{} device{}", count, count == 1 ? "" : "s");
}

std::string relativeDateText(Date date, Date now) {
    const double interval = now.secondsSinceReference - date.secondsSinceReference;
    // A corrupt date (not a number) reads as the present rather than as a nonsense count.
    const double distance = std::isnan(interval) ? 0 : std::fabs(interval);
    for (const Unit& unit : units) {
        if (distance < unit.seconds) continue;
        // Capped so that a date from another era cannot overflow the count.
        const auto count = static_cast<std::int64_t>(std::min(distance / unit.seconds, 1e12));
        const std::string amount = fmt::format("{} {}{}", count, unit.name, count == 1 ? "" : "s");
        return interval > 0 ? amount + " ago" : "in " + amount;
    }
    return "now";
}

} // namespace quillmoor
