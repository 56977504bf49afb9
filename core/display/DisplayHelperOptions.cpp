#include "core/display/DisplayHelperOptions.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quillmoor {

namespace {

/// The whole argument as a decimal integer with an optional leading "+" or "-"; none when it is anything
/// else or does not fit a signed 64-bit integer.
std::optional<std::int64_t> decimal(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus but not a plus.
    const char* first = text.front() == '+' ? text.data() + 1 : text.data();
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

/// The argument after the first occurrence of `option`; none when it is absent or last.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, const std::string& option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
    return *(found + 1);
}

void readInteger(const std::vector<std::string>& arguments, const std::string& option, std::int64_t& field) {
    if (auto text = valueOf(arguments, option))
        if (auto value = decimal(*text)) field = *value;
}

/// Products of two signed 64-bit values can overflow; the line shows them exactly.
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UnsignedWide;

std::string product(std::int64_t a, std::int64_t b) {
    const Wide value = Wide(a) * b;
    const bool negative = value < 0;
    UnsignedWide magnitude = negative ? -UnsignedWide(value) : UnsignedWide(value);
    std::string digits;
    do {
        digits.push_back(char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace

DisplayHelperOptions DisplayHelperOptions::parse(const std::vector<std::string>& arguments) {
    DisplayHelperOptions options;
    readInteger(arguments, "--point-width", options.pointWidth);
    readInteger(arguments, "--point-height", options.pointHeight);
    readInteger(arguments, "--scale", options.scale);
    readInteger(arguments, "--refresh", options.refresh);
    if (auto name = valueOf(arguments, "--name")) options.name = *name;
    options.verbose = std::find(arguments.begin(), arguments.end(), "--verbose") != arguments.end();
    options.help = std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
    return options;
}

std::string DisplayHelperOptions::usage() {
    return "usage: quillmoor-displayd --point-width N --point-height N [--scale N] [--refresh N] [--name S]\n"
           "\n"
           "Prints one JSON line when the display is ready, then holds it until killed.\n";
}

std::string DisplayHelperOptions::verboseLine() const {
    return "quillmoor-displayd: " + std::to_string(pointWidth) + "x" + std::to_string(pointHeight) + " @" +
           std::to_string(scale) + "x -> framebuffer " + product(pointWidth, scale) + "x" +
           product(pointHeight, scale) + ", hiDPI=" + (scale >= 2 ? "true" : "false") + "\n";
}

} // namespace quillmoor
