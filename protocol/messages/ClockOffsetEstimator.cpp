#include "protocol/messages/ClockOffsetEstimator.hpp"

namespace quillmoor {

void ClockOffsetEstimator::add(const ClockSync::Sample& sample) {
    samples_.push_back(sample);
    while (samples_.size() > windowSize_) samples_.pop_front();
}

std::optional<std::int64_t> ClockOffsetEstimator::offsetMicros() const {
    if (samples_.empty()) return std::nullopt;
    const ClockSync::Sample* best = &samples_.front();
    for (const auto& sample : samples_)
        if (sample.roundTripMicros < best->roundTripMicros) best = &sample;
    return best->offsetMicros;
}

std::optional<double> ClockOffsetEstimator::latestRoundTripMilliseconds() const {
    if (samples_.empty()) return std::nullopt;
    return static_cast<double>(samples_.back().roundTripMicros) / 1000.0;
}

std::optional<double> ClockOffsetEstimator::latencyMilliseconds(std::uint64_t captureMicros, std::uint64_t now) const {
    auto offset = offsetMicros();
    if (!offset) return std::nullopt;
    const std::uint64_t age = now - captureMicros + static_cast<std::uint64_t>(*offset);
    return static_cast<double>(static_cast<std::int64_t>(age)) / 1000.0;
}

} // namespace quillmoor
