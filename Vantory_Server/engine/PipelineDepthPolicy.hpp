#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor {

/// Decides once a second how many frames the encoder may hold at once: a second that lost more than 5% of its
/// frames raises the depth to 2 at once; five quiet seconds in a row (at most 29 frames, under 1% lost) bring it
/// back to 1. Seconds with five frames or fewer say nothing about the load and leave the count alone. The owner
/// guards it with its depth lock.
class PipelineDepthPolicy {
public:
    struct Change {
        std::int64_t depth;
        /// The line for the activity log.
        std::string line;
        bool operator==(const Change&) const = default;
    };

    static constexpr std::int64_t raisedDepth = 2;
    static constexpr std::int64_t calmSecondsToLower = 5;

    /// The second's counts at the encoder's current depth; a change when the depth should change.
    std::optional<Change> second(std::int64_t captured, std::int64_t encoded, std::int64_t depth);

private:
    std::int64_t calmSeconds_ = 0;
};

} // namespace quillmoor
