#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmoor::UsageKeyNames {

/// The XKB name of the key at the place of a USB HID keyboard usage (page 7), as a keyboard of any layout has it
/// ("AD06" for the key a US keyboard types y on, "LFSH" for the left Shift): letters, digits, the main
/// punctuation and control keys, F1 to F12, the navigation block, the arrows and the eight modifier keys.
/// Nothing for any other usage.
std::optional<std::string_view> forHIDUsage(std::uint16_t usage);

} // namespace quillmoor::UsageKeyNames
