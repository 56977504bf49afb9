#include "platform/runtime/SystemClock.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quillmoor {

struct SystemClock::Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    // Set only on the loop's own thread, when the clock is let go of by work it is running.
    bool ownedByThread = false;
    std::thread thread{[this] {
        io.run();
        if (ownedByThread) delete this;
    }};
};

SystemClock::SystemClock() : running_(std::make_shared<Running>()) { running_->loop = std::make_unique<Loop>(); }

SystemClock::~SystemClock() { stop(); }

void SystemClock::stop() {
    std::unique_ptr<Loop> loop;
    {
        std::lock_guard lock(running_->mutex);
        loop.swap(running_->loop);
    }
    if (!loop) return;
    loop->guard.reset();
    loop->io.stop();
    if (loop->thread.get_id() == std::this_thread::get_id()) {
        // Stopped by the work of one of its own timers (the last holder of the clock let go inside it): the
        // thread cannot wait for itself, so it lets the loop go once that work returns.
        loop->ownedByThread = true;
        loop->thread.detach();
        loop.release();
        return;
    }
    // Work firing meanwhile may schedule more: it finds the clock stopped. The unfired timers go with the loop,
    // outside the lock, since what their work holds may schedule as it goes.
    loop->thread.join();
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

TimerHandle SystemClock::schedule(Duration delay, std::function<void()> work) {
    auto handle = TimerHandle::make();
    std::weak_ptr<asio::steady_timer> cancelled;
    {
        std::lock_guard lock(running_->mutex);
        if (!running_->loop) return handle;
        auto timer = std::make_shared<asio::steady_timer>(running_->loop->io, delay);
        timer->async_wait([timer, handle, work = std::move(work)](const std::error_code& error) {
            if (!error && !handle.isCancelled()) work();
        });
        cancelled = timer;
    }
    // A cancelled timer's work goes at once rather than when it comes due: a timer of minutes cancelled often
    // would otherwise pile up what its work holds. The timer is touched only on the loop's thread.
    handle.whenCancelled([running = std::weak_ptr(running_), cancelled] {
        const auto shared = running.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        if (shared->loop) asio::post(shared->loop->io, [cancelled] {
            if (const auto timer = cancelled.lock()) timer->cancel();
        });
    });
    return handle;
}

} // namespace quillmoor
