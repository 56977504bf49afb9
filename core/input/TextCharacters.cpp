#include "core/input/TextCharacters.hpp"

#include <unicode/ubrk.h>

#include <array>
#include <memory>

namespace quillmoor::TextCharacters {
namespace {

constexpr char32_t replacement = 0xFFFD;

/// One code point from `at`, advancing past it; a malformed, overlong or surrogate sequence gives U+FFFD and
/// advances by one byte, so no input is lost silently and none is read twice.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) length = 1, value = lead;
    else if ((lead & 0xE0) == 0xC0) length = 2, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, value = lead & 0x07;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return replacement;
        }
        value = value << 6 | (next & 0x3F);
    }
    static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return replacement;
    }
    at += length;
    return value;
}

void appendUtf16(std::u16string& units, char32_t c) {
    if (c < 0x10000) {
        units.push_back(static_cast<char16_t>(c));
        return;
    }
    units.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
}

} // namespace

// ICU knows where extended grapheme clusters end (flags, joined emoji, Hangul syllables of their letters); it
// reads UTF-16, so each code point's first unit is noted to cut the code points at its boundaries.
std::vector<std::u32string> split(std::string_view utf8) {
    std::u32string codePoints;
    for (std::size_t at = 0; at < utf8.size();) codePoints.push_back(nextCodePoint(utf8, at));
    std::u16string units;
    std::vector<std::size_t> unitOf;
    for (const char32_t c : codePoints) {
        unitOf.push_back(units.size());
        appendUtf16(units, c);
    }
    std::vector<std::u32string> characters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<int32_t>(units.size()), &status), &ubrk_close);
    if (U_FAILURE(status)) {
        for (const char32_t c : codePoints) characters.emplace_back(1, c);
        return characters;
    }
    std::size_t first = 0;
    ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
        std::size_t last = first;
        while (last < codePoints.size() && unitOf[last] < static_cast<std::size_t>(end)) ++last;
        characters.push_back(codePoints.substr(first, last - first));
        first = last;
    }
    return characters;
}

} // namespace quillmoor::TextCharacters
