#include "core/input/TextCharacters.hpp"

#include "protocol/keys/GraphemeExtend.hpp"

#include <array>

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

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::vector<std::u32string> split(std::string_view utf8) {
    std::vector<std::u32string> characters;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t c = nextCodePoint(utf8, at);
        const bool joins = !characters.empty() &&
                           ((characters.back() == U"\r" && c == U'\n') ||
                            (GraphemeExtend::extendsPrevious(c) && !isControl(characters.back().back())));
        if (joins) characters.back().push_back(c);
        else characters.emplace_back(1, c);
    }
    return characters;
}

} // namespace quillmoor::TextCharacters
