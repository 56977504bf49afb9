#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <memory>
#include <thread>

namespace quillmoor {

/// A main thread of its own, for tests and tools without a UI: an io_context run by one thread that starts
/// with the executor and is joined when it is destroyed.
class AsioMainExecutor final : public MainExecutor {
public:
    explicit AsioMainExecutor(std::shared_ptr<Clock> clock = Clock::system());
    ~AsioMainExecutor() override;
    AsioMainExecutor(const AsioMainExecutor&) = delete;
    AsioMainExecutor& operator=(const AsioMainExecutor&) = delete;

    void post(std::function<void()> work) override;
    TimerHandle postAfter(Clock::Duration delay, std::function<void()> work) override;
    TimerHandle repeating(Clock::Duration interval, std::function<void()> work) override;
    bool isMainThread() const override;

private:
    struct Loop;
    static void scheduleRepeat(const std::shared_ptr<Loop>& loop, Clock::Duration interval, TimerHandle handle,
                               std::shared_ptr<std::function<void()>> work);

    // Timers hold the loop weakly: one that fires after the executor is gone does nothing.
    std::shared_ptr<Loop> loop_;
};

} // namespace quillmoor
