#include "bench/soak/PictureAges.hpp"

#include <algorithm>
#include <cstdio>

namespace quillmoor::bench {

namespace {

constexpr double microsPerMillisecond = 1000;
/// What comes in within this of a pause's end may have waited out the pause; later pictures may not.
constexpr std::uint64_t settledMicros = 1'000'000;

std::string agesLine(const std::string& start, const Samples& ages, std::int64_t keyframes) {
    char text[128];
    std::snprintf(text, sizeof text, " %zu %lld %.1f %.1f %.1f", ages.count(), static_cast<long long>(keyframes),
                  ages.percentile(0.50).value_or(0), ages.percentile(0.95).value_or(0),
                  ages.percentile(1.0).value_or(0));
    return start + text;
}

double milliseconds(std::uint64_t from, std::uint64_t to) {
    return to > from ? double(to - from) / microsPerMillisecond : 0;
}

} // namespace

void PictureAges::AfterPause::worst(const AfterPause& other) {
    firstAfter = std::max(firstAfter, other.firstAfter);
    firstAge = std::max(firstAge, other.firstAge);
    // A pause after which no keyframe came is the worst.
    const auto later = [](double a, double b) { return a < 0 || b < 0 ? -1 : std::max(a, b); };
    keyframeAfter = later(keyframeAfter, other.keyframeAfter);
    keyframeAge = std::max(keyframeAge, other.keyframeAge);
    freshKeyframeAfter = later(freshKeyframeAfter, other.freshKeyframeAfter);
    oldestLater = std::max(oldestLater, other.oldestLater);
}

std::string PictureAges::AfterPause::text() const {
    char figures[128];
    std::snprintf(figures, sizeof figures, " resumed %.1f %.1f %.1f %.1f %.1f %.1f", firstAfter, firstAge,
                  keyframeAfter, keyframeAge, freshKeyframeAfter, oldestLater);
    return figures;
}

void PictureAges::expectPauseEnd(std::uint64_t micros) {
    std::lock_guard guard(lock_);
    pauseEnd_ = micros;
    minutePause_ = AfterPause();
}

void PictureAges::add(int minute, const Shown& picture) {
    const double age = milliseconds(picture.capturedMicros, picture.shownMicros);
    std::lock_guard guard(lock_);
    minute_.add(age);
    if (picture.keyframe) ++minuteKeyframes_;
    // A minute counts once all of it lies after the warm-up.
    if (minute - 1 >= warmupMinutes_) {
        afterWarmup_.add(age);
        if (picture.keyframe) ++keyframesAfterWarmup_;
    }
    if (pauseEnd_ && picture.shownMicros >= *pauseEnd_) notePause(picture);
}

void PictureAges::notePause(const Shown& picture) {
    AfterPause& after = *minutePause_;
    if (after.firstAfter < 0) {
        after.firstAfter = milliseconds(*pauseEnd_, picture.shownMicros);
        after.firstAge = milliseconds(picture.capturedMicros, picture.shownMicros);
    }
    if (after.keyframeAfter < 0 && picture.keyframe) {
        after.keyframeAfter = milliseconds(*pauseEnd_, picture.shownMicros);
        after.keyframeAge = milliseconds(picture.capturedMicros, picture.shownMicros);
    }
    if (after.freshKeyframeAfter < 0 && picture.keyframe && picture.capturedMicros >= *pauseEnd_)
        after.freshKeyframeAfter = milliseconds(*pauseEnd_, picture.shownMicros);
    if (picture.shownMicros >= *pauseEnd_ + settledMicros)
        after.oldestLater = std::max(after.oldestLater, milliseconds(picture.capturedMicros, picture.shownMicros));
}

std::string PictureAges::endMinute(int minute) {
    std::lock_guard guard(lock_);
    std::string text = agesLine("minute " + std::to_string(minute), minute_, minuteKeyframes_);
    if (minutePause_) {
        text += minutePause_->text();
        if (minute - 1 >= warmupMinutes_) {
            if (worstPause_) worstPause_->worst(*minutePause_);
            else worstPause_ = minutePause_;
        }
    }
    minute_ = Samples();
    minuteKeyframes_ = 0;
    pauseEnd_.reset();
    minutePause_.reset();
    return text;
}

std::string PictureAges::overall() {
    std::lock_guard guard(lock_);
    std::string text = agesLine("overall", afterWarmup_, keyframesAfterWarmup_);
    if (worstPause_) text += worstPause_->text();
    return text;
}

} // namespace quillmoor::bench
