#pragma once

#include "protocol/messages/ClockSync.hpp"

#include <deque>

namespace quillmoor {

/// Keeps the newest clock samples and trusts the one with the shortest round trip.
class ClockOffsetEstimator {
public:
    explicit ClockOffsetEstimator(std::size_t windowSize) : windowSize_(windowSize) {}

    void add(const ClockSync::Sample& sample);
    void reset() { samples_.clear(); }

    std::optional<std::int64_t> offsetMicros() const;
    std::optional<double> latestRoundTripMilliseconds() const;
    /// Age of a frame stamped with the host clock, seen at device time `now`; may be negative.
    std::optional<double> latencyMilliseconds(std::uint64_t captureMicros, std::uint64_t now) const;

    const std::deque<ClockSync::Sample>& samples() const { return samples_; }
    std::size_t windowSize() const { return windowSize_; }

private:
    std::size_t windowSize_;
    std::deque<ClockSync::Sample> samples_;
};

} // namespace quillmoor
