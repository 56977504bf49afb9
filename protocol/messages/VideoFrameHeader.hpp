#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <utility>

namespace quillmoor {

/// The timing header in front of every encoded frame of a `videoFrame` message.
struct VideoFrameHeader {
    static constexpr std::size_t size = 20;

    /// The host's monotonic clock when the frame was captured.
    std::uint64_t captureMicros = 0;
    /// Presentation time as ptsValue / ptsTimescale seconds.
    std::int64_t ptsValue = 0;
    std::int32_t ptsTimescale = 0;

    Bytes encoded() const;
    /// The header and the encoded frame behind it (a view into `payload`). Throws `ProtocolError::truncated`.
    static std::pair<VideoFrameHeader, ByteView> decode(ByteView payload);

    bool operator==(const VideoFrameHeader&) const = default;
};

} // namespace quillmoor
