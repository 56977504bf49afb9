#pragma once

#include "platform/runtime/Clock.hpp"

#include <chrono>

namespace quillmoor {

/// Failed attempts in a row and how long to wait before the next one: half a second per attempt so far, never
/// more than five seconds. The owner guards it with its own lock.
class RetryBackoff {
public:
    /// Attempts before the owner gives up; the failure after the last of them is the one that gives up.
    static constexpr int attemptLimit = 10;

    /// Counts a failure; returns the number of failures in the current streak.
    int fail() { return ++failures_; }
    void succeeded() { failures_ = 0; }
    int failures() const { return failures_; }
    /// Whether this failure is the first one past the limit (later ones give up silently).
    bool justGaveUp() const { return failures_ == attemptLimit + 1; }
    bool gaveUp() const { return failures_ > attemptLimit; }

    /// The wait before attempt `attempt` (1-based).
    static Clock::Duration delay(int attempt) {
        const double seconds = attempt * 0.5 < 5.0 ? attempt * 0.5 : 5.0;
        return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    }

private:
    int failures_ = 0;
};

} // namespace quillmoor
