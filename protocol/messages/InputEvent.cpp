#include "protocol/messages/InputEvent.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor {

std::uint8_t rawValue(InputEvent::Kind kind) { return static_cast<std::uint8_t>(kind); }

std::optional<InputEvent::Kind> inputKindFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<InputEvent::Kind>(raw);
}

std::uint8_t rawValue(InputEvent::Button button) { return static_cast<std::uint8_t>(button); }

std::optional<InputEvent::Button> inputButtonFromRaw(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<InputEvent::Button>(raw);
}

Bytes InputEvent::encoded() const {
    return ByteWriter(size)
        .u8(rawValue(kind))
        .u8(rawValue(button))
        .u16(modifiers.rawValue)
        .f32(x)
        .f32(y)
        .f32(scrollX)
        .f32(scrollY)
        .u16(keyCode)
        .take();
}

InputEvent InputEvent::decode(ByteView payload) {
    ByteReader reader(payload);
    reader.require(size);
    auto kind = inputKindFromRaw(reader.u8(0));
    // The wire has no error of its own for a bad event kind.
    if (!kind) throw ProtocolError::unknownMessageType(reader.u8(0));
    InputEvent event;
    event.kind = *kind;
    event.button = inputButtonFromRaw(reader.u8(1)).value_or(Button::left);
    event.modifiers.rawValue = reader.u16(2);
    event.x = reader.f32(4);
    event.y = reader.f32(8);
    event.scrollX = reader.f32(12);
    event.scrollY = reader.f32(16);
    event.keyCode = reader.u16(20);
    return event;
}

} // namespace quillmoor
