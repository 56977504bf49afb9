#pragma once

// Internal to the QUIC layer: the one clock ngtcp2 is given, so timestamps of packets, timers and tokens agree.

#include <ngtcp2/ngtcp2.h>

#include <chrono>

namespace quillmoor {

inline ngtcp2_tstamp quicTimestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace quillmoor
