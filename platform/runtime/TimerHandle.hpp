#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmoor {

/// Cancels a scheduled or repeating piece of work. Copies share one state; cancelling is idempotent and may be
/// done from any thread. A default-constructed handle cancels nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    static TimerHandle make() { return TimerHandle(std::make_shared<State>()); }

    /// The work will not run; a clock that said how to drop it drops it now, with whatever it holds.
    void cancel() const;
    bool isCancelled() const { return state_ && state_->cancelled.load(); }
    /// How the clock lets go of the work on cancelling, rather than when it comes due; at once if cancelled.
    void whenCancelled(std::function<void()> drop) const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex lock;
        std::function<void()> drop;
    };

    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace quillmoor
