#include "platform/x11/EvdevKeyCodes.hpp"

#include <array>
#include <utility>

namespace quillmoor::EvdevKeyCodes {
namespace {

// Usages 4 (A) to 82 (Up Arrow), in usage order; 0 where the kernel's keyboard table has no key.
constexpr std::array<std::uint16_t, 79> mainBlock{
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, // A-Z
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11,                                                                 // 1-9, 0
    28, 1,  14, 15, 57,                             // Return, Escape, Backspace, Tab, Space
    12, 13, 26, 27, 43, 43, 39, 40, 41, 51, 52, 53, // - = [ ] \ non-US # ; ' ` , . /
    58,                                             // Caps Lock
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88, // F1-F12
    99, 70, 119, 110, 102, 104, 111, 107, 109,      // Print Screen, Scroll Lock, Pause, Insert, Home, Page Up,
                                                    // forward Delete, End, Page Down
    106, 105, 108, 103,                             // Right, Left, Down, Up
};

// Usages 224 to 231: left Control, Shift, Alt, GUI, then the right ones.
constexpr std::array<std::uint16_t, 8> modifiers{29, 42, 56, 125, 97, 54, 100, 126};

constexpr std::uint16_t xKeycodeOffset = 8;

} // namespace

std::optional<std::uint16_t> forHIDUsage(std::uint16_t usage) {
    std::uint16_t code = 0;
    if (usage >= 4 && usage < 4 + mainBlock.size()) code = mainBlock[usage - 4];
    else if (usage >= 224 && usage < 224 + modifiers.size()) code = modifiers[usage - 224];
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<std::uint8_t> xKeycodeForHIDUsage(std::uint16_t usage) {
    const auto code = forHIDUsage(usage);
    if (!code || *code + xKeycodeOffset > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*code + xKeycodeOffset);
}

} // namespace quillmoor::EvdevKeyCodes
