#pragma once

#include "testing/ChildProcess.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::bench {

/// How old a viewer's pictures were when decoded, in milliseconds from capture.
struct PictureAgeFigures {
    /// After a pause, in milliseconds: when the first picture came after the pause's end and how old it was,
    /// when the first keyframe came and how old it was, when the first keyframe captured after the end came
    /// (-1: none did), and the oldest picture shown from a second after the end on.
    struct AfterPause {
        double firstAfter = 0, firstAge = 0, keyframeAfter = -1, keyframeAge = 0, freshKeyframeAfter = -1,
               oldestLater = 0;
    };

    std::int64_t pictures = 0;
    /// Of the pictures, those that were keyframes.
    std::int64_t keyframes = 0;
    double p50 = 0, p95 = 0, oldest = 0;
    std::optional<AfterPause> afterPause;
};

/// A `PacedViewer` in a process of its own (this program started again), and what it reports.
class PacedViewerProcess {
public:
    /// Where it watches: the minutes from an origin, and its turn among the devices that watch in turns.
    struct Turns {
        std::uint64_t originMicros = 0;
        double minutes = 0;
        double warmupMinutes = 0;
        int turn = 0;
        int devices = 1;
    };

    /// Starts it and waits until it paired; throws when it fails or does not pair within `patience`.
    PacedViewerProcess(const std::string& executable, const std::string& port, const std::string& pairingCode,
                      const std::string& pace, const Turns& turns, std::chrono::seconds patience);

    /// Its pace, as it described it ("throttled to 2 Mbit/s").
    const std::string& description() const { return description_; }
    /// The figures of minute `minute` of the origin, one of its turns; throws when it fails or gives none within `patience`.
    PictureAgeFigures minute(int minute, std::chrono::seconds patience);
    /// The figures of the minutes after the warm-up, once its minutes have passed; throws as `minute` does.
    PictureAgeFigures overall(std::chrono::seconds patience);

private:
    PictureAgeFigures await(const std::string& start, std::chrono::seconds patience);
    [[noreturn]] void failed(const std::string& what);

    testing::ChildProcess process_;
    std::string description_;
};

} // namespace quillmoor::bench
