#pragma once

#include <cstdint>
#include <optional>

namespace quillmoor::KeyMap {

/// The Mac virtual key code of a USB HID keyboard usage (page 7); nothing for a usage without a key here.
std::optional<std::uint16_t> cgKeyCode(std::uint16_t hidUsage);
/// The reverse lookup.
std::optional<std::uint16_t> hidUsage(std::uint16_t keyCode);
bool isCapsLock(std::uint16_t hidUsage);
/// The eight modifier keys and Caps Lock.
bool isModifier(std::uint16_t hidUsage);

} // namespace quillmoor::KeyMap
