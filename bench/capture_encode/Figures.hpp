#pragma once

#include "bench/capture_encode/X264Options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::bench {

/// Milliseconds of one pipeline stage, one sample per frame.
class Samples {
public:
    void add(double milliseconds) { values_.push_back(milliseconds); }
    std::size_t count() const { return values_.size(); }
    /// The value below which `fraction` of the samples lie; none without samples.
    std::optional<double> percentile(double fraction) const;

private:
    std::vector<double> values_;
};

/// What one run of a capture-and-encode pipeline did.
struct Figures {
    std::string name;
    double seconds = 0;
    std::int64_t captured = 0;
    std::int64_t encoded = 0;
    /// Frames captured that the encoder did not take (ours), or frames the grabber dropped (ffmpeg).
    std::int64_t refused = 0;
    /// Frames not captured because the encoder had no room (ours).
    std::int64_t waited = 0;
    double cpuSeconds = 0;
    std::int64_t bytes = 0;
    Samples capture, convert, encode, captureToPacket;
    /// The settings the encoder wrote into the stream.
    std::optional<X264Options> encoderOptions;

    double encodedFps() const { return seconds > 0 ? double(encoded) / seconds : 0; }
    double cores() const { return seconds > 0 ? cpuSeconds / seconds : 0; }
    double megabitsPerSecond() const { return seconds > 0 ? double(bytes) * 8 / seconds / 1e6 : 0; }
    /// The side that encodes fewer frames encodes bigger changes in each: its frame rate is read beside this.
    double kilobitsPerFrame() const { return encoded > 0 ? double(bytes) * 8 / double(encoded) / 1e3 : 0; }
};

/// Prints the figures of each run, then each run's fps, CPU and bitrate as a ratio of the last run's.
void print(const std::string& title, const std::vector<Figures>& runs);

} // namespace quillmoor::bench
