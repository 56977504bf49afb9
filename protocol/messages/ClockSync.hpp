#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor::ClockSync {

inline constexpr std::size_t pingSize = 8;
inline constexpr std::size_t pongSize = 16;

struct Sample {
    std::uint64_t roundTripMicros = 0;
    /// Host clock minus device clock.
    std::int64_t offsetMicros = 0;
    bool operator==(const Sample&) const = default;
};

Bytes pingPayload(std::uint64_t clientMicros);
/// The ping payload as received, whatever its length, followed by the host's clock.
Bytes pongPayload(ByteView echoing, std::uint64_t hostMicros);
/// Nothing for a short pong or one that arrived before its ping was sent.
std::optional<Sample> sample(ByteView pong, std::uint64_t receivedAt);

} // namespace quillmoor::ClockSync
