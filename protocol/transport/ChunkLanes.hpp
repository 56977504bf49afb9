#pragma once

#include "protocol/transport/Channel.hpp"

#include <cstdint>
#include <set>

namespace quillmoor {

/// Keeps every chunk of an outgoing stream on the channel its first chunk took. Two QUIC connections keep no
/// order between them, so a stream that began on control (before transfer was open) stays on control to its
/// end, while streams that begin once transfer is open use it. Not thread-safe: its owner guards it.
class ChunkLanes {
public:
    /// The channel for the next chunk of `streamID`; `transferOpen` tells whether transfer has a connection.
    Channel channelFor(std::uint32_t streamID, bool last, bool transferOpen);
    /// The stream ended without a last chunk (a transfer control for it went out or came in).
    void forget(std::uint32_t streamID);

private:
    std::set<std::uint32_t> onControl_;
};

} // namespace quillmoor
