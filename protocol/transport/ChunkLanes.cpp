#include "protocol/transport/ChunkLanes.hpp"

namespace quillmoor {

Channel ChunkLanes::channelFor(std::uint32_t streamID, bool last, bool transferOpen) {
    const bool begunOnControl = onControl_.count(streamID) > 0;
    if (!begunOnControl && transferOpen) return Channel::transfer;
    if (last) onControl_.erase(streamID);
    else if (!begunOnControl) onControl_.insert(streamID);
    return Channel::control;
}

void ChunkLanes::forget(std::uint32_t streamID) { onControl_.erase(streamID); }

} // namespace quillmoor
