#pragma once

#include "platform/runtime/Clock.hpp"

#include <mutex>
#include <vector>

namespace quillmoor {

/// A clock for tests: time stands still until `advance` moves it, and timers that fall due fire then, in the
/// order of their due time (the order of scheduling among equals), on the thread that called `advance`.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1));

    TimePoint now() const override;
    /// Moves with `now`, from a fixed start; `skipWallTime` moves it alone, as a sleeping machine would see.
    std::chrono::system_clock::time_point wallNow() const override;
    void skipWallTime(Duration by);
    TimerHandle schedule(Duration delay, std::function<void()> work) override;

    /// Moves time forward by `by`, firing every timer that falls due on the way (timers scheduled by those
    /// timers fire too when they fall due within the same advance).
    void advance(Duration by);

    /// Timers that have neither fired nor been cancelled.
    std::size_t pendingTimers() const;
    /// Whether a pending timer falls due exactly at `when`: lets a test wait for work another thread schedules
    /// before it moves time past it.
    bool hasTimerDueAt(TimePoint when) const;

private:
    struct Entry {
        TimePoint due;
        std::uint64_t order;
        TimerHandle handle;
        std::function<void()> work;
    };

    bool fireNextDue(TimePoint limit);

    mutable std::mutex mutex_;
    TimePoint now_;
    Duration wallSkew_{};
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> entries_;
};

} // namespace quillmoor
