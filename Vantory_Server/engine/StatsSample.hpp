#pragma once

#include <cstdint>

namespace quillmoor {

/// One second of pipeline figures.
struct StatsSample {
    std::int64_t captured = 0;
    std::int64_t encoded = 0;
    std::int64_t sent = 0;
    std::int64_t keyframes = 0;
    /// Encoded data of the second, so also megabits per second.
    double megabits = 0;
    double encodeAverageMs = 0;
    double encodeMaxMs = 0;
    /// Captured frames the encoder had no room for.
    std::int64_t refused = 0;
    /// Frames capture did not take because the encoder had no room.
    std::int64_t waited = 0;

    bool operator==(const StatsSample&) const = default;
};

} // namespace quillmoor
