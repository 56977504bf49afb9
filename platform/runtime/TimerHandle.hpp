#pragma once

#include <atomic>
#include <memory>

namespace quillmoor {

/// Cancels a scheduled or repeating piece of work. Copies share one flag; cancelling is idempotent and may be
/// done from any thread. A default-constructed handle cancels nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    static TimerHandle make() { return TimerHandle(std::make_shared<std::atomic<bool>>(false)); }

    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    explicit operator bool() const { return cancelled_ != nullptr; }

private:
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

} // namespace quillmoor
