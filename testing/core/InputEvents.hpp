#pragma once

// Input events as a device sends them, for tests of the injector and of the X poster.

#include "protocol/messages/InputEvent.hpp"

namespace quillmoor::testing {

/// Modifier masks by their short names, as the agents' key combos spell them.
inline constexpr std::uint16_t cmd = InputEvent::Modifiers::command;
inline constexpr std::uint16_t shift = InputEvent::Modifiers::shift;
inline constexpr std::uint16_t ctrl = InputEvent::Modifiers::control;
inline constexpr std::uint16_t opt = InputEvent::Modifiers::option;

inline InputEvent pointer(InputEvent::Kind kind, float x, float y, InputEvent::Button button = InputEvent::Button::left) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

inline InputEvent scroll(float scrollX, float scrollY) {
    InputEvent e;
    e.kind = InputEvent::Kind::scroll;
    e.scrollX = scrollX;
    e.scrollY = scrollY;
    return e;
}

inline InputEvent key(InputEvent::Kind kind, std::uint16_t usage, std::uint16_t modifiers = 0) {
    InputEvent e;
    e.kind = kind;
    e.keyCode = usage;
    e.modifiers.rawValue = modifiers;
    return e;
}

} // namespace quillmoor::testing
