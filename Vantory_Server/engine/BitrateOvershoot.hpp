#pragma once

#include "platform/runtime/Clock.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// How far an encoder's output has run ahead of its bitrate: every frame's bytes count, and the bitrate pays
/// them off as time passes. Time in which the encoder made less saves nothing up, so a still screen does not
/// hide a later overshoot.
///
/// Not thread-safe: its owner guards it.
class BitrateOvershoot {
public:
    /// A frame of `bytes` came out at `now`, the bitrate having been `bitrate` since the frame before.
    void add(std::int64_t bytes, Clock::TimePoint now, std::int64_t bitrate);
    /// Whether the output is ahead of the bitrate by more than `span` of it.
    bool exceeds(Clock::Duration span, std::int64_t bitrate) const;
    void reset();

private:
    double ahead_ = 0;
    std::optional<Clock::TimePoint> last_;
};

} // namespace quillmoor
