#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"

#include <memory>
#include <mutex>

class QObject;

namespace quillmoor {

/// The main thread on the Qt event loop of the thread that makes it. Work posted from any thread runs there
/// in order of posting; delays are measured on the injected clock, so tests move timers in virtual time. Work
/// posted after the executor is gone is dropped.
class QtMainExecutor final : public MainExecutor, public std::enable_shared_from_this<QtMainExecutor> {
public:
    /// Call on the thread whose event loop is to run the work.
    static std::shared_ptr<QtMainExecutor> make(std::shared_ptr<Clock> clock = Clock::system());
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> work) override;
    TimerHandle postAfter(Clock::Duration delay, std::function<void()> work) override;
    TimerHandle repeating(Clock::Duration interval, std::function<void()> work) override;
    bool isMainThread() const override;
    /// Runs the work posted so far, now rather than at the event loop's next turn: what is still on its way
    /// when the loop has run its last turn (as the application quits) would otherwise never run. Call on the
    /// main thread.
    void runPosted();

    const std::shared_ptr<Clock>& clock() const { return clock_; }

private:
    explicit QtMainExecutor(std::shared_ptr<Clock> clock);
    void scheduleRepeat(Clock::Duration interval, TimerHandle handle, std::shared_ptr<std::function<void()>> work);

    std::shared_ptr<Clock> clock_;
    // Posting from another thread races with the receiver's deletion; the lock keeps the two apart.
    mutable std::mutex receiverLock_;
    QObject* receiver_;
};

} // namespace quillmoor
