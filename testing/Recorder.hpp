#pragma once

#include "testing/Monitor.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmoor::testing {

/// What other threads report, kept in order, with bounded waits for it. A handler that may still run after
/// a test ended holds the recorder by shared_ptr.
template <class T>
class Recorder : private Monitor {
public:
    void add(T item) {
        update([&] { items_.push_back(std::move(item)); });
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
    /// What was recorded since the last take, leaving the recorder empty.
    std::vector<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

    /// Waits until `predicate(items)` holds; false when `limit` passes first.
    template <class Predicate>
    [[nodiscard]] bool waitUntil(Predicate predicate, std::chrono::milliseconds limit = patience) const {
        return Monitor::waitUntil([&] { return predicate(std::as_const(items_)); }, limit);
    }
    /// Waits until at least `count` items are there.
    [[nodiscard]] bool waitForCount(std::size_t count, std::chrono::milliseconds limit = patience) const {
        return waitUntil([count](const std::vector<T>& items) { return items.size() >= count; }, limit);
    }
    /// Item `index` (from 0) once it is there; none when it does not come within `limit`.
    [[nodiscard]] std::optional<T> at(std::size_t index, std::chrono::milliseconds limit = patience) const {
        std::optional<T> item;
        const bool arrived = waitUntil(
            [&](const std::vector<T>& items) {
                if (items.size() > index) item = items[index];
                return item.has_value();
            },
            limit);
        return arrived ? item : std::nullopt;
    }

private:
    std::vector<T> items_;
};

} // namespace quillmoor::testing
