#pragma once

#include <cstdint>
#include <optional>

namespace quillmoor::UsageKeysyms {

/// The keysym a USB HID keyboard usage (page 7) stands for, as the key at that place types it on a US keyboard
/// without modifiers: letters, digits, the main punctuation and control keys, F1 to F12, the navigation block,
/// the arrows and the eight modifier keys. Nothing for any other usage. Which key of the X server carries
/// that keysym is the server's own business.
std::optional<std::uint32_t> forHIDUsage(std::uint16_t usage);

} // namespace quillmoor::UsageKeysyms
