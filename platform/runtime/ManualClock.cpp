#include "platform/runtime/ManualClock.hpp"

#include <algorithm>

namespace quillmoor {

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    // A fixed wall-clock origin keeps tests repeatable.
    const auto origin = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    return origin + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch() + wallSkew_);
}

void ManualClock::skipWallTime(Duration by) {
    std::lock_guard lock(mutex_);
    wallSkew_ += by;
}

TimerHandle ManualClock::schedule(Duration delay, std::function<void()> work) {
    auto handle = TimerHandle::make();
    std::lock_guard lock(mutex_);
    entries_.push_back({now_ + std::max(delay, Duration::zero()), nextOrder_++, handle, std::move(work)});
    return handle;
}

void ManualClock::advance(Duration by) {
    TimePoint limit;
    {
        std::lock_guard lock(mutex_);
        limit = now_ + by;
    }
    while (fireNextDue(limit)) {
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, limit);
}

bool ManualClock::fireNextDue(TimePoint limit) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.handle.isCancelled(); });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == entries_.end() || next->due > limit) return false;
        entry = std::move(*next);
        entries_.erase(next);
        now_ = std::max(now_, entry.due);
    }
    // Run outside the lock: the work may schedule further timers.
    if (!entry.handle.isCancelled()) entry.work();
    return true;
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.handle.isCancelled(); }));
}

bool ManualClock::hasTimerDueAt(TimePoint when) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.due == when && !e.handle.isCancelled(); });
}

} // namespace quillmoor
