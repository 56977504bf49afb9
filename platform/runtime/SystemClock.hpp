#pragma once

#include "platform/runtime/Clock.hpp"

#include <memory>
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

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace quillmoor
