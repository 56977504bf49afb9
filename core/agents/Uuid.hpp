#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmoor {

/// A random (version 4) UUID, as identifiers of sessions and credentials are.
class Uuid {
public:
    /// A new identifier from the secure random source.
    static Uuid random();

    /// The uppercase text form: 36 characters, groups of 8-4-4-4-12 hexadecimal digits.
    std::string text() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace quillmoor
