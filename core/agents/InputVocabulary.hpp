#pragma once

#include <cstdint>
#include <string_view>

namespace quillmoor {

/// The pointer buttons of the input messages (raw values as on the wire).
enum class InputButton : std::uint8_t { left = 0, right = 1, middle = 2 };

/// "left", "right" or "middle".
std::string_view description(InputButton button);

/// The modifier keys of the input messages: a set of bits over 16 bits; bits without a name are carried.
struct InputModifiers {
    std::uint16_t rawValue = 0;

    static constexpr std::uint16_t shift = 1;
    static constexpr std::uint16_t control = 2;
    static constexpr std::uint16_t option = 4;
    static constexpr std::uint16_t command = 8;
    static constexpr std::uint16_t capsLock = 16;

    bool contains(std::uint16_t bits) const { return (rawValue & bits) == bits; }
    bool empty() const { return rawValue == 0; }
    void insert(std::uint16_t bits) { rawValue = static_cast<std::uint16_t>(rawValue | bits); }
    bool operator==(const InputModifiers&) const = default;
};

} // namespace quillmoor
