#pragma once

#include <cstdint>

namespace quillmoor {

/// A presentation time as value / timescale seconds, with the flags and epoch a media clock carries along.
struct MediaTime {
    /// Set on every time that holds a value; a default-constructed time is invalid.
    static constexpr std::uint32_t validFlag = 1;

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
        return {value, timescale, validFlag, 0};
    }
    bool isValid() const { return (flags & validFlag) != 0 && timescale > 0; }

    bool operator==(const MediaTime&) const = default;
};

} // namespace quillmoor
