#pragma once

#include "testing/Patience.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillmoor::testing {

/// State that other threads change and tests wait for: a subclass keeps its fields under `mutex_`, changes
/// them through `update` and waits for them with `waitUntil`.
class Monitor {
protected:
    template <class Change>
    void update(Change change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }
    /// Waits until `predicate()`, run under the lock, holds; false when `limit` passes first.
    template <class Predicate>
    [[nodiscard]] bool waitUntil(Predicate predicate, std::chrono::milliseconds limit = patience) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, predicate);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

} // namespace quillmoor::testing
