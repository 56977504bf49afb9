#include "core/agents/KeyCombo.hpp"

#include "core/agents/AgentText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quillmoor {
namespace {

struct ModifierName {
    std::string_view name;
    std::uint16_t bit;
};

constexpr std::array<ModifierName, 10> modifierNames{{
    {"cmd", InputEvent::Modifiers::command},
    {"command", InputEvent::Modifiers::command},
    {"super", InputEvent::Modifiers::command},
    {"meta", InputEvent::Modifiers::command},
    {"shift", InputEvent::Modifiers::shift},
    {"option", InputEvent::Modifiers::option},
    {"opt", InputEvent::Modifiers::option},
    {"alt", InputEvent::Modifiers::option},
    {"ctrl", InputEvent::Modifiers::control},
    {"control", InputEvent::Modifiers::control},
}};

struct NamedKey {
    std::string_view name;
    std::uint16_t usage;
};

// Where a usage has several names, the first one listed describes it.
constexpr std::array<NamedKey, 29> namedKeys{{
    {"return", 40}, {"enter", 40},    {"escape", 41}, {"esc", 41},  {"delete", 42}, {"backspace", 42},
    {"tab", 43},    {"space", 44},    {"up", 82},     {"home", 74}, {"pageup", 75}, {"forwarddelete", 76},
    {"end", 77},    {"pagedown", 78}, {"right", 79},  {"left", 80}, {"down", 81},   {"f1", 58},
    {"f2", 59},     {"f3", 60},       {"f4", 61},     {"f5", 62},   {"f6", 63},     {"f7", 64},
    {"f8", 65},     {"f9", 66},       {"f10", 67},    {"f11", 68},  {"f12", 69},
}};

constexpr std::array<std::pair<char, std::uint16_t>, 11> punctuationKeys{{
    {'-', 45},
    {'=', 46},
    {'[', 47},
    {']', 48},
    {'\\', 49},
    {';', 51},
    {'\'', 52},
    {'`', 53},
    {',', 54},
    {'.', 55},
    {'/', 56},
}};

std::optional<std::uint16_t> characterUsage(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(4 + (c - 'a'));
    if (c >= '1' && c <= '9') return static_cast<std::uint16_t>(30 + (c - '1'));
    if (c == '0') return 39;
    for (const auto& [character, usage] : punctuationKeys)
        if (character == c) return usage;
    return std::nullopt;
}

std::optional<char> characterOf(std::uint16_t usage) {
    for (char c = 'a'; c <= 'z'; ++c)
        if (characterUsage(c) == usage) return c;
    for (char c = '0'; c <= '9'; ++c)
        if (characterUsage(c) == usage) return c;
    for (const auto& [character, u] : punctuationKeys)
        if (u == usage) return character;
    return std::nullopt;
}

std::optional<std::uint16_t> namedKeyUsage(std::string_view name) {
    for (const auto& key : namedKeys)
        if (key.name == name) return key.usage;
    return std::nullopt;
}

std::optional<std::uint16_t> keyUsage(std::string_view piece) {
    if (auto usage = namedKeyUsage(piece)) return usage;
    if (piece.size() == 1) return characterUsage(piece[0]);
    return std::nullopt;
}

std::vector<std::string> piecesOf(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        pieces.push_back(AgentText::trimmingBlanks(std::string_view(text).substr(start, plus - start)));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return pieces;
}

} // namespace

KeyCombo::ParseError::ParseError(Kind kind, std::string piece, const std::string& description)
    : std::runtime_error(description), kind_(kind), piece_(std::move(piece)) {}

KeyCombo::ParseError KeyCombo::ParseError::unknownKey(const std::string& piece) {
    return {Kind::unknownKey, piece, fmt::format("unknown key \"{}\"", piece)};
}

KeyCombo::ParseError KeyCombo::ParseError::empty() { return {Kind::empty, {}, "no key given"}; }

KeyCombo::ParseError KeyCombo::ParseError::noKey() {
    return {Kind::noKey, {}, "only modifiers given; name a key too, such as cmd+c"};
}

std::optional<std::uint16_t> KeyCombo::modifierNamed(std::string_view name) {
    for (const auto& modifier : modifierNames)
        if (modifier.name == name) return modifier.bit;
    return std::nullopt;
}

KeyCombo KeyCombo::parse(std::string_view text) {
    const std::string lower = AgentText::lowerCased(text);
    std::vector<std::string> pieces = piecesOf(lower);
    if (AgentText::trimmingBlanks(lower).empty()) throw ParseError::empty();
    // "cmd++": the last key is the plus key, which is the key that carries "=".
    if (pieces.size() > 2 && pieces[pieces.size() - 1].empty() && pieces[pieces.size() - 2].empty()) {
        pieces.pop_back();
        pieces.back().assign(1, '=');
    }
    KeyCombo combo;
    bool haveKey = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const bool last = i + 1 == pieces.size();
        if (auto bit = modifierNamed(piece)) {
            combo.modifiers.rawValue |= *bit;
            if (last && !haveKey) throw ParseError::noKey();
            continue;
        }
        const auto usage = keyUsage(piece);
        if (!usage || haveKey) throw ParseError::unknownKey(piece);
        combo.usage = *usage;
        haveKey = true;
    }
    return combo;
}

std::string KeyCombo::modifierText(InputEvent::Modifiers modifiers) {
    static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 4> order{{
        {InputEvent::Modifiers::control, "ctrl"},
        {InputEvent::Modifiers::option, "option"},
        {InputEvent::Modifiers::shift, "shift"},
        {InputEvent::Modifiers::command, "cmd"},
    }};
    std::string text;
    for (const auto& [bit, name] : order) {
        if (!modifiers.contains(bit)) continue;
        if (!text.empty()) text += '+';
        text += name;
    }
    return text;
}

std::string KeyCombo::description() const {
    std::string name;
    if (auto named =
            std::find_if(namedKeys.begin(), namedKeys.end(), [&](const NamedKey& key) { return key.usage == usage; });
        named != namedKeys.end())
        name = named->name;
    else if (auto c = characterOf(usage))
        name = std::string(1, *c);
    else
        name = fmt::format("0x{:02X}", usage);
    if (modifiers.rawValue == 0) return name;
    return modifierText(modifiers) + "+" + name;
}

} // namespace quillmoor
