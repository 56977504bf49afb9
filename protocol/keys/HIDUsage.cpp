#include "protocol/keys/HIDUsage.hpp"

#include "protocol/keys/GraphemeExtend.hpp"

#include <array>

namespace quillmoor::HIDUsage {
namespace {

constexpr std::array<std::optional<std::uint16_t>, 8> modifierKeys{
    leftShift, leftControl, std::nullopt, leftOption, std::nullopt, std::nullopt, std::nullopt, leftCommand};

constexpr char32_t kelvinSign = 0x212A;

/// Decodes one UTF-8 code point at `at`, advancing it; nothing for a malformed or overlong sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) length = 2, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, value = lead & 0x07;
    else return std::nullopt;
    if (at + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = value << 6 | (next & 0x3F);
    }
    static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[static_cast<std::size_t>(length)] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += static_cast<std::size_t>(length);
    return value;
}

/// The ASCII letter a to z that the code point lower-cases to. Besides the ASCII letters only the Kelvin sign
/// lower-cases to a lone ASCII letter.
std::optional<char> lowerAsciiLetter(char32_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<char>(c);
    if (c == kelvinSign) return 'k';
    return std::nullopt;
}

} // namespace

std::optional<std::uint16_t> key(InputEvent::Modifiers modifiers) {
    const std::uint16_t raw = modifiers.rawValue;
    if (raw == 0 || raw > modifierKeys.size()) return std::nullopt;
    return modifierKeys[raw - 1];
}

std::optional<std::uint16_t> letter(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    const auto first = nextCodePoint(text, at);
    if (!first) return std::nullopt;
    const auto lower = lowerAsciiLetter(*first);
    if (!lower) return std::nullopt;
    // A letter carrying a combining mark (or any other joining code point) is another character.
    if (at < text.size()) {
        const auto next = nextCodePoint(text, at);
        if (next && GraphemeExtend::extendsPrevious(*next)) return std::nullopt;
    }
    return static_cast<std::uint16_t>(a + (*lower - 'a'));
}

} // namespace quillmoor::HIDUsage
