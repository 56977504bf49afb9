#pragma once

#include "protocol/messages/InputEvent.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmoor::HIDUsage {

// USB HID keyboard usages (page 7) that other parts of the system name.
inline constexpr std::uint16_t a = 4;
inline constexpr std::uint16_t returnKey = 40;
inline constexpr std::uint16_t escape = 41;
inline constexpr std::uint16_t deleteKey = 42;
inline constexpr std::uint16_t tab = 43;
inline constexpr std::uint16_t space = 44;
inline constexpr std::uint16_t f1 = 58;
inline constexpr std::uint16_t f3 = 60;
inline constexpr std::uint16_t f11 = 68;
inline constexpr std::uint16_t right = 79;
inline constexpr std::uint16_t left = 80;
inline constexpr std::uint16_t down = 81;
inline constexpr std::uint16_t up = 82;
inline constexpr std::uint16_t leftControl = 224;
inline constexpr std::uint16_t leftShift = 225;
inline constexpr std::uint16_t leftOption = 226;
inline constexpr std::uint16_t leftCommand = 227;

/// The usage of the key of exactly one of the shift, control, option or command bits; nothing for any other
/// value (Caps Lock, no bit, several bits).
std::optional<std::uint16_t> key(InputEvent::Modifiers modifiers);

/// The usage of the letter key for the first user-perceived character of `text` (UTF-8), in either case;
/// nothing when that character is not a plain letter a to z (an accented letter, also one written as a
/// letter followed by a combining mark, a digit, text that is not UTF-8).
std::optional<std::uint16_t> letter(std::string_view text);

} // namespace quillmoor::HIDUsage
