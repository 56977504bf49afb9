#include "platform/x11/UsageKeyNames.hpp"

#include <array>

namespace quillmoor::UsageKeyNames {
namespace {

// Usages 4 (A) to 82 (Up Arrow), in usage order; empty where the usage has no key of its own.
constexpr std::array<std::string_view, 79> mainBlock{
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",
    "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10",
    "RTRN", "ESC",  "BKSP", "TAB",  "SPCE",
    "AE11", "AE12", "AD11", "AD12", "BKSL",
    "", // the non-US hash key, which keyboards name as they place it
    "AC10", "AC11", "TLDE", "AB08", "AB09", "AB10",
    "CAPS",
    "FK01", "FK02", "FK03", "FK04", "FK05", "FK06", "FK07", "FK08", "FK09", "FK10", "FK11", "FK12",
    "PRSC", "SCLK", "PAUS", "INS",  "HOME", "PGUP", "DELE", "END",  "PGDN",
    "RGHT", "LEFT", "DOWN", "UP",
};

// Usages 224 to 231: left Control, Shift, Alt, GUI, then the right ones.
constexpr std::array<std::string_view, 8> modifiers{"LCTL", "LFSH", "LALT", "LWIN", "RCTL", "RTSH", "RALT", "RWIN"};

} // namespace

std::optional<std::string_view> forHIDUsage(std::uint16_t usage) {
    std::string_view name;
    if (usage >= 4 && usage < 4 + mainBlock.size()) name = mainBlock[usage - 4];
    else if (usage >= 224 && usage < 224 + modifiers.size()) name = modifiers[usage - 224];
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace quillmoor::UsageKeyNames
