#pragma once

#include "protocol/wire/Json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// A 128-bit identifier. Travels as its 36-character canonical text, written in upper case.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    /// A random (version 4) identifier from the system's secure random source: whoever knows an identifier
    /// may be able to reattach to what it names, so it must not be guessable.
    static Uuid random();
    /// Groups of 8-4-4-4-12 hexadecimal digits separated by hyphens, either case; nothing for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

/// Throws `JsonDecodeError` when the key is missing, not a string, or not a UUID.
Uuid uuidField(const JsonReader& reader, std::string_view key);
std::optional<Uuid> optionalUuidField(const JsonReader& reader, std::string_view key);

} // namespace quillmoor

template <>
struct std::hash<quillmoor::Uuid> {
    std::size_t operator()(const quillmoor::Uuid& uuid) const noexcept;
};
