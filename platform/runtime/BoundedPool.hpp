#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor {

/// At most `capacity` objects alive at once, reused. An object goes back to the pool when its last reference
/// is dropped, so a consumer that holds every object makes `take` come back empty instead of letting memory
/// grow. Objects may outlive the pool. Thread-safe.
template <typename T>
class BoundedPool {
public:
    explicit BoundedPool(int capacity) : state_(std::make_shared<State>()) { state_->capacity = capacity; }

    /// A free object (in whatever state it was left), else a new one from `make()` (a unique_ptr<T>); none
    /// when `capacity` objects are held. What `make` throws passes through and takes nothing.
    template <typename Make>
    std::shared_ptr<T> take(Make&& make) {
        std::unique_ptr<T> object;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->inUse >= state_->capacity) return nullptr;
            if (!state_->free.empty()) {
                object = std::move(state_->free.back());
                state_->free.pop_back();
            }
            ++state_->inUse;
        }
        if (!object) {
            try {
                object = make();
            } catch (...) {
                std::lock_guard lock(state_->mutex);
                --state_->inUse;
                throw;
            }
        }
        // The deleter keeps the state alive, so an object still held after the pool is gone returns safely.
        return std::shared_ptr<T>(object.release(), [state = state_](T* returned) { state->giveBack(returned); });
    }

    int capacity() const { return state_->capacity; }
    /// Objects handed out and not yet returned.
    int inUse() const {
        std::lock_guard lock(state_->mutex);
        return state_->inUse;
    }

private:
    struct State {
        int capacity = 0;
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<T>> free;
        int inUse = 0;

        void giveBack(T* object) {
            std::lock_guard lock(mutex);
            --inUse;
            free.emplace_back(object);
        }
    };

    std::shared_ptr<State> state_;
};

} // namespace quillmoor
