#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Executor.hpp"
#include "platform/runtime/TimerHandle.hpp"

namespace quillmoor {

/// The program's main thread. The app runs it on the Qt event loop; engine and service tests run it on an
/// Asio io_context (`AsioMainExecutor`). Delays go through the executor's clock.
class MainExecutor : public Executor {
public:
    /// Runs `work` on the main thread once `delay` has passed.
    virtual TimerHandle postAfter(Clock::Duration delay, std::function<void()> work) = 0;

    /// Runs `work` on the main thread every `interval` until the handle is cancelled.
    virtual TimerHandle repeating(Clock::Duration interval, std::function<void()> work) = 0;

    virtual bool isMainThread() const = 0;
};

} // namespace quillmoor
