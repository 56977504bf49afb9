#pragma once

#include <cstdint>
#include <optional>

namespace quillmoor::EvdevKeyCodes {

/// The Linux input key code (linux/input-event-codes.h) of a USB HID keyboard usage (page 7), as the kernel
/// reports a standard keyboard: letters, digits, the main punctuation and control keys, F1 to F12, the
/// navigation block, the arrows and the eight modifier keys. Nothing for any other usage.
std::optional<std::uint16_t> forHIDUsage(std::uint16_t usage);

/// The X keycode of that key on a server that numbers keys as evdev does (the code plus 8).
std::optional<std::uint8_t> xKeycodeForHIDUsage(std::uint16_t usage);

} // namespace quillmoor::EvdevKeyCodes
