#pragma once

#include "bench/capture_encode/Figures.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor::bench {

/// How old the pictures a device decoded were, from capture on the host to the decoded picture on the machine's
/// monotonic clock, every one counted: the current minute's and, from the end of the warm-up on, the whole
/// run's. Around a pause (a stall or a freeze) it also keeps how soon after the pause's end the first picture
/// came and how old it was, how soon the first keyframe came and how old it was, how soon the first keyframe
/// captured after the end (a fresh one) came, and the oldest picture from a second after the end on.
class PictureAges {
public:
    /// One picture decoded (times in microseconds).
    struct Shown {
        std::uint64_t shownMicros = 0;
        std::uint64_t capturedMicros = 0;
        bool keyframe = false;
    };

    explicit PictureAges(double warmupMinutes) : warmupMinutes_(warmupMinutes) {}

    /// The current minute's pause ends at `micros`.
    void expectPauseEnd(std::uint64_t micros);
    /// A picture decoded in minute `minute` (the first is 1).
    void add(int minute, const Shown& picture);
    /// "minute <n> <pictures> <keyframes> <p50> <p95> <oldest>" (milliseconds) for the minute that ended,
    /// followed for a minute with a pause by " resumed <first picture after> <its age> <first keyframe after>
    /// <its age> <first fresh keyframe after> <oldest from a second after on>" (-1 for a keyframe that did not
    /// come); the next minute starts empty.
    std::string endMinute(int minute);
    /// The same as "overall ..." for every minute after the warm-up, with the worst of each figure after a pause.
    std::string overall();

private:
    struct AfterPause {
        double firstAfter = -1, firstAge = 0, keyframeAfter = -1, keyframeAge = 0, freshKeyframeAfter = -1,
               oldestLater = 0;
        void worst(const AfterPause& other);
        /// " resumed ..." as the lines have it.
        std::string text() const;
    };

    /// Under `lock_`.
    void notePause(const Shown& picture);

    const double warmupMinutes_;
    std::mutex lock_;
    Samples minute_;
    Samples afterWarmup_;
    std::int64_t minuteKeyframes_ = 0;
    std::int64_t keyframesAfterWarmup_ = 0;
    std::optional<std::uint64_t> pauseEnd_;
    std::optional<AfterPause> minutePause_;
    std::optional<AfterPause> worstPause_;
};

} // namespace quillmoor::bench
