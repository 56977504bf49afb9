#pragma once

#include "bench/capture_encode/PipelineRun.hpp"

#include <optional>
#include <string>

namespace quillmoor::bench {

/// What a device watching the host's engine saw, and what the host spent meanwhile.
struct ViewedFigures {
    double seconds = 0;
    /// Pictures the device decoded while measured.
    std::int64_t pictures = 0;
    /// The host process's CPU time over the same seconds (the device runs in a process of its own).
    double hostCpuSeconds = 0;
    /// Milliseconds from capture on the host to the decoded picture on the device.
    double p50 = 0, p95 = 0, p99 = 0;
    std::optional<X264Options> encoderOptions;
    /// The host's own counts over the measured seconds: frames captured, captured frames the encoder refused,
    /// and frames capture did not take while the encoder was busy.
    std::int64_t captured = 0, refused = 0, waited = 0;

    double fps() const { return seconds > 0 ? double(pictures) / seconds : 0; }
    double cores() const { return seconds > 0 ? hostCpuSeconds / seconds : 0; }
};

/// The host engine on `options.displayName` (X11 capture, the encoder, frames over loopback QUIC) with a
/// paired device in a child process (this program started again as `WatchingDevice`) decoding every frame.
/// Throws RunFailed when either side fails.
ViewedFigures runEngineToDevice(const RunOptions& options, const std::string& executable);

} // namespace quillmoor::bench
