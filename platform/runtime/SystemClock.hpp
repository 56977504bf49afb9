#pragma once

#include "platform/runtime/Clock.hpp"

#include <memory>
#include <mutex>
#include <thread>

namespace quillmoor {

/// The real clock: timers run on one thread of their own, so a busy worker pool never delays them.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override;
    TimerHandle schedule(Duration delay, std::function<void()> work) override;

    /// Ends the timer thread and drops every timer that has not fired, with whatever its work holds; timers
    /// scheduled afterwards never fire. For an owner that must stop the clock while others still hold it.
    void stop();

private:
    struct Loop;
    /// Shared with the timers' handles, which reach the loop to drop a cancelled timer.
    struct Running {
        std::mutex mutex;
        // Gone once stopped.
        std::unique_ptr<Loop> loop;
    };
    std::shared_ptr<Running> running_;
};

} // namespace quillmoor
