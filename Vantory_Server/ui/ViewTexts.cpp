#include "Vantory_Server/ui/ViewTexts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace quillmoor {
namespace {

/// Whole seconds of an interval, clamped so that a corrupt or far-off date cannot overflow the arithmetic:
/// a hundred million years is beyond any countdown or session shown.
constexpr double longestInterval = 3.2e15;

std::int64_t wholeSeconds(double seconds, double (*toWhole)(double)) {
    if (std::isnan(seconds)) return 0;
    return static_cast<std::int64_t>(toWhole(std::clamp(seconds, -longestInterval, longestInterval)));
}

std::string lowercased(const std::optional<std::string>& platform) {
    std::string text = platform.value_or("");
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

} // namespace

std::string countdownText(Date until, Date now) {
    // std::round takes halves away from zero.
    const std::int64_t seconds = std::max<std::int64_t>(
        0, wholeSeconds(until.secondsSinceReference - now.secondsSinceReference, std::round));
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string durationText(Date since, Date now) {
    const std::int64_t minutes =
        wholeSeconds((now.secondsSinceReference - since.secondsSinceReference) / 60, std::trunc);
    if (minutes <= 0) return "just now";
    if (minutes < 60) return fmt::format("{} min", minutes);
    const std::int64_t hours = minutes / 60, rest = minutes % 60;
    return rest == 0 ? fmt::format("{} h", hours) : fmt::format("{} h {} min", hours, rest);
}

std::string platformSymbol(const std::optional<std::string>& platform) {
    const std::string p = lowercased(platform);
    if (contains(p, "ipad")) return "ipad";
    if (contains(p, "iphone") || contains(p, "ios")) return "iphone";
    if (contains(p, "mac")) return "laptopcomputer";
    if (contains(p, "windows") || contains(p, "linux")) return "pc";
    if (contains(p, "web") || contains(p, "browser")) return "globe";
    return "iphone";
}

std::optional<std::string> platformDisplayName(const std::optional<std::string>& platform) {
    const std::string p = lowercased(platform);
    if (contains(p, "ipad")) return "iPadOS";
    if (contains(p, "iphone") || p == "ios") return "iOS";
    if (contains(p, "mac")) return "macOS";
    return platform;
}

} // namespace quillmoor
