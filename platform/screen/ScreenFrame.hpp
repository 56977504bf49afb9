#pragma once

#include "platform/media/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmoor {

/// What a stream says about one delivered sample. Only `complete` frames carry new pixels; `idle` means
/// nothing on the display changed since the last frame.
enum class FrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

enum class StreamOutputType { screen, audio };

/// One sample of a screen stream, handed on by reference: `pixels` is a pooled frame, released back to its
/// pool when the last holder lets go.
struct ScreenFrame {
    /// None for a sample without an image (an idle tick).
    std::shared_ptr<PixelBuffer> pixels;
    /// Clock::micros() when the pixels were read.
    std::uint64_t presentationMicros = 0;
    /// The raw frame-status attachment; none when the stream attached no status.
    std::optional<std::int64_t> status;
};

} // namespace quillmoor
