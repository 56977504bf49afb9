#pragma once

#include "bench/capture_encode/Figures.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::bench {

/// What both sides of the comparison are given: the same display, frame rate and encoder settings.
struct RunOptions {
    std::string displayName;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::int64_t bitrate = 40'000'000;
    std::int64_t maxFrameQP = 32;
    /// The encoder's thread budget: the host's own choice for this machine unless told otherwise.
    int encoderThreads = 1;
    double warmupSeconds = 2;
    double seconds = 10;
    /// Whether capture waits for room in the encoder, as the host does; without, every tick is captured and
    /// converted and the encoder refuses what it has no room for (the pipeline before it was paced).
    bool paced = true;
};

/// A run whose work failed (a side stopped, lost frames or could not start): it gives no figures.
class RunFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Our pipeline as the host runs it: X11 capture of the main display to NV12, taken only while the encoder has
/// room, then the video encoder (H.264 4:2:0 in software, depth 1, raised to 2 and lowered again by the host's
/// once-a-second rule). Throws RunFailed.
Figures runOurPipeline(const RunOptions& options);

/// ffmpeg's x11grab on the same display, converted to full-range BT.709 NV12 and encoded by libx264 with
/// the settings our encoder gives it (see `ffmpegArguments`). Throws RunFailed.
Figures runFfmpegBaseline(const RunOptions& options);

/// The baseline's command line, with the encoded stream going to `output`.
std::vector<std::string> ffmpegArguments(const RunOptions& options, const std::string& output);

} // namespace quillmoor::bench
