#include "platform/runtime/TimerHandle.hpp"

namespace quillmoor {

void TimerHandle::cancel() const {
    if (!state_) return;
    std::function<void()> drop;
    {
        std::lock_guard guard(state_->lock);
        state_->cancelled = true;
        drop.swap(state_->drop);
    }
    if (drop) drop();
}

void TimerHandle::whenCancelled(std::function<void()> drop) const {
    if (!state_) return;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled) {
            state_->drop = std::move(drop);
            return;
        }
    }
    drop();
}

} // namespace quillmoor
