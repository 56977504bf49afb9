#pragma once

#include <cstdint>

namespace quillmoor {

/// The flags byte of a frame. Bits other than `keyframe` are carried unchanged.
struct MessageFlags {
    static constexpr std::uint8_t keyframe = 1;

    std::uint8_t rawValue = 0;

    bool contains(std::uint8_t bit) const { return (rawValue & bit) == bit; }
    bool operator==(const MessageFlags&) const = default;
};

} // namespace quillmoor
