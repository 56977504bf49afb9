#pragma once

#include "bench/capture_encode/Figures.hpp"

#include <cstdint>
#include <string>

namespace quillmoor::bench {

struct RunOptions {
    std::string displayName;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::int64_t bitrate = 40'000'000;
    std::int64_t maxFrameQP = 32;
    double warmupSeconds = 2;
    double seconds = 10;
};

/// Our pipeline as the host runs it: X11 capture of the main display to NV12, then the video encoder (H.264
/// 4:2:0, depth 1, raised to 2 and lowered again by the host's once-a-second rule).
Figures runOurPipeline(const RunOptions& options);

/// `ffmpeg -f x11grab … -c:v libx264 -preset ultrafast -tune zerolatency` on the same display, at the same
/// frame rate and bitrate, writing nowhere.
Figures runFfmpegBaseline(const RunOptions& options);

} // namespace quillmoor::bench
