#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// One pointer, scroll or key event from the device.
struct InputEvent {
    static constexpr std::size_t size = 22;

    enum class Kind : std::uint8_t { pointerMove = 1, pointerDown, pointerUp, scroll, keyDown, keyUp };
    enum class Button : std::uint8_t { left = 0, right = 1, middle = 2 };

    /// The keys held during the event. Bits without a name are carried unchanged.
    struct Modifiers {
        static constexpr std::uint16_t shift = 1;
        static constexpr std::uint16_t control = 2;
        static constexpr std::uint16_t option = 4;
        static constexpr std::uint16_t command = 8;
        static constexpr std::uint16_t capsLock = 16;

        std::uint16_t rawValue = 0;

        bool contains(std::uint16_t bits) const { return (rawValue & bits) == bits; }
        bool operator==(const Modifiers&) const = default;
    };

    Kind kind = Kind::pointerMove;
    Button button = Button::left;
    Modifiers modifiers;
    /// Pointer position as fractions of the display's width and height.
    float x = 0;
    float y = 0;
    /// Scroll distances in pixels.
    float scrollX = 0;
    float scrollY = 0;
    /// A USB HID keyboard usage (page 7).
    std::uint16_t keyCode = 0;

    Bytes encoded() const;
    /// Throws `ProtocolError::truncated` for a short payload and `ProtocolError::unknownMessageType` carrying
    /// the kind byte when it is outside 1...6. An unknown button byte reads as `left`.
    static InputEvent decode(ByteView payload);

    bool operator==(const InputEvent&) const = default;
};

std::uint8_t rawValue(InputEvent::Kind kind);
std::optional<InputEvent::Kind> inputKindFromRaw(std::uint8_t raw);
std::uint8_t rawValue(InputEvent::Button button);
std::optional<InputEvent::Button> inputButtonFromRaw(std::uint8_t raw);

} // namespace quillmoor
