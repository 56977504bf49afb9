#pragma once

#include "bench/capture_encode/Figures.hpp"

#include <mutex>
#include <string>

namespace quillmoor::bench {

/// How old the pictures a device decoded were, from capture on the host to the decoded picture: the current
/// minute's and, from the end of the warm-up on, the whole run's.
class PictureAges {
public:
    explicit PictureAges(double warmupMinutes) : warmupMinutes_(warmupMinutes) {}

    /// A picture decoded in minute `minute` (the first is 1).
    void add(int minute, double milliseconds);
    /// "minute <n> <pictures> <p50> <p95> <oldest>" (milliseconds) for the minute that ended; the next minute starts empty.
    std::string endMinute(int minute);
    /// The same as "overall ..." for every minute after the warm-up.
    std::string overall();

private:
    const double warmupMinutes_;
    std::mutex lock_;
    Samples minute_;
    Samples afterWarmup_;
};

} // namespace quillmoor::bench
