#include "bench/soak/PictureAges.hpp"

#include <cstdio>

namespace quillmoor::bench {

namespace {

std::string agesLine(const std::string& start, const Samples& ages) {
    char text[96];
    std::snprintf(text, sizeof text, " %zu %.1f %.1f %.1f", ages.count(), ages.percentile(0.50).value_or(0),
                  ages.percentile(0.95).value_or(0), ages.percentile(1.0).value_or(0));
    return start + text;
}

} // namespace

void PictureAges::add(int minute, double milliseconds) {
    std::lock_guard guard(lock_);
    minute_.add(milliseconds);
    // A minute counts once all of it lies after the warm-up.
    if (minute - 1 >= warmupMinutes_) afterWarmup_.add(milliseconds);
}

std::string PictureAges::endMinute(int minute) {
    std::lock_guard guard(lock_);
    const std::string text = agesLine("minute " + std::to_string(minute), minute_);
    minute_ = Samples();
    return text;
}

std::string PictureAges::overall() {
    std::lock_guard guard(lock_);
    return agesLine("overall", afterWarmup_);
}

} // namespace quillmoor::bench
