#pragma once

#include "testing/Patience.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor::testing {

/// What other threads report, kept in order, with bounded waits for it. A handler that may still run after
/// a test ended holds the recorder by shared_ptr.
template <class T>
class Recorder {
public:
    void add(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    std::vector<T> all() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    /// Waits until `predicate(items)` holds; false when `limit` passes first.
    template <class Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds limit = patience) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return predicate(items_); });
    }
    /// Waits until at least `count` items are there.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = patience) const {
        return waitUntil([count](const std::vector<T>& items) { return items.size() >= count; }, limit);
    }
    /// Item `index` (from 0) once it is there; none when it does not come within `limit`.
    std::optional<T> at(std::size_t index, std::chrono::milliseconds limit = patience) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return items_.size() > index; })) return std::nullopt;
        return items_[index];
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> items_;
};

} // namespace quillmoor::testing
