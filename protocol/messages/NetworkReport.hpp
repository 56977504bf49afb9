#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>

namespace quillmoor {

/// What the device received since its previous report, and the latency it measured.
struct NetworkReport {
    static constexpr std::size_t size = 14;

    std::uint32_t bytesReceived = 0;
    std::uint16_t framesReceived = 0;
    float averageLatencyMilliseconds = 0;
    float peakLatencyMilliseconds = 0;

    /// The receive rate, for reports sent once a second.
    double megabitsPerSecond() const { return static_cast<double>(bytesReceived) * 8.0 / 1'000'000.0; }

    Bytes encoded() const;
    /// Throws `ProtocolError::truncated`.
    static NetworkReport decode(ByteView payload);

    bool operator==(const NetworkReport&) const = default;
};

} // namespace quillmoor
