#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/media/MediaTime.hpp"

#include <cstdint>

namespace quillmoor {

/// One frame out of the encoder.
struct EncodedFrame {
    /// NAL units, each behind its big-endian length of the format's `nalLengthSize` bytes.
    Bytes data;
    bool isKeyframe = false;
    /// The presentation time given to `encode`.
    MediaTime pts;
    /// `Clock::micros()` when the frame was handed to the encoder.
    std::uint64_t submittedMicros = 0;
    /// Seconds from submission until the encoded frame came back.
    double encodeSeconds = 0;
};

} // namespace quillmoor
