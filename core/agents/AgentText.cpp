#include "core/agents/AgentText.hpp"

#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace quillmoor::AgentText {
namespace {

// UTF-16 for ICU; bytes that are not UTF-8 become U+FFFD, as they would on screen.
std::u16string utf16(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// UTF-8 of `length` UTF-16 units; none when ICU refuses them.
std::optional<std::string> utf8(const char16_t* units, int32_t length) {
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, units, length, &status);
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, nullptr, units, length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

template <class IsTrimmed>
std::string trimming(std::string_view text, IsTrimmed isTrimmed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < size) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, size, c);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    int32_t end = size;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

} // namespace

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    const std::u16string units = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<int32_t>(units.size()), &status), &ubrk_close);
    if (U_FAILURE(status)) return units.size();
    std::size_t count = 0;
    ubrk_first(breaks.get());
    while (ubrk_next(breaks.get()) != UBRK_DONE)
        ++count;
    return count;
}

std::string prefix(std::string_view text, std::size_t characters) {
    const std::u16string units = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<int32_t>(units.size()), &status), &ubrk_close);
    if (U_FAILURE(status)) return std::string(text);
    int32_t end = ubrk_first(breaks.get());
    for (std::size_t taken = 0; taken < characters; ++taken) {
        const int32_t next = ubrk_next(breaks.get());
        if (next == UBRK_DONE) return std::string(text);
        end = next;
    }
    return utf8(units.data(), end).value_or(std::string(text));
}

std::string lowerCased(std::string_view text) {
    const std::u16string units = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(nullptr, 0, units.data(), static_cast<int32_t>(units.size()), "", &status);
    std::u16string lower(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), needed, units.data(), static_cast<int32_t>(units.size()), "", &status);
    if (U_FAILURE(status)) return std::string(text);
    return utf8(lower.data(), needed).value_or(std::string(text));
}

std::string trimmingBlanks(std::string_view text) {
    return trimming(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string trimmingWhiteSpace(std::string_view text) {
    return trimming(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string wholeNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double whole = std::trunc(value);
    if (whole == 0) return "0";
    return fmt::format("{:.0f}", whole);
}

std::string number(double value) {
    if (!std::isfinite(value)) return wholeNumber(value);
    return fmt::format("{}", value);
}

} // namespace quillmoor::AgentText
