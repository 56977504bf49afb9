#include "platform/runtime/SystemClock.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace quillmoor {

struct SystemClock::Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
};

SystemClock::SystemClock() : loop_(std::make_unique<Loop>()) {}

SystemClock::~SystemClock() {
    loop_->guard.reset();
    loop_->io.stop();
    loop_->thread.join();
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

TimerHandle SystemClock::schedule(Duration delay, std::function<void()> work) {
    auto handle = TimerHandle::make();
    auto timer = std::make_shared<asio::steady_timer>(loop_->io, delay);
    timer->async_wait([timer, handle, work = std::move(work)](const std::error_code& error) {
        if (!error && !handle.isCancelled()) work();
    });
    return handle;
}

} // namespace quillmoor
