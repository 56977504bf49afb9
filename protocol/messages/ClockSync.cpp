#include "protocol/messages/ClockSync.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor::ClockSync {

Bytes pingPayload(std::uint64_t clientMicros) { return ByteWriter(pingSize).u64(clientMicros).take(); }

Bytes pongPayload(ByteView echoing, std::uint64_t hostMicros) {
    return ByteWriter(echoing.size() + 8).raw(echoing).u64(hostMicros).take();
}

std::optional<Sample> sample(ByteView pong, std::uint64_t receivedAt) {
    if (pong.size() < pongSize) return std::nullopt;
    ByteReader reader(pong);
    const std::uint64_t sent = reader.u64(0);
    const std::uint64_t host = reader.u64(8);
    if (receivedAt < sent) return std::nullopt;
    const std::uint64_t roundTrip = receivedAt - sent;
    const std::uint64_t midpoint = sent + roundTrip / 2;
    return Sample{roundTrip, static_cast<std::int64_t>(host - midpoint)};
}

} // namespace quillmoor::ClockSync
