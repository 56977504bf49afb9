#include "platform/runtime/AsioMainExecutor.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace quillmoor {

struct AsioMainExecutor::Loop {
    explicit Loop(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
    std::shared_ptr<Clock> clock;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
};

AsioMainExecutor::AsioMainExecutor(std::shared_ptr<Clock> clock) : loop_(std::make_shared<Loop>(std::move(clock))) {}

AsioMainExecutor::~AsioMainExecutor() {
    loop_->guard.reset();
    loop_->io.stop();
    loop_->thread.join();
}

void AsioMainExecutor::post(std::function<void()> work) { asio::post(loop_->io, std::move(work)); }

TimerHandle AsioMainExecutor::postAfter(Clock::Duration delay, std::function<void()> work) {
    auto handle = TimerHandle::make();
    std::weak_ptr<Loop> weak = loop_;
    loop_->clock->schedule(delay, [weak, handle, work = std::move(work)]() mutable {
        if (auto loop = weak.lock()) {
            asio::post(loop->io, [handle, work = std::move(work)] {
                if (!handle.isCancelled()) work();
            });
        }
    });
    return handle;
}

TimerHandle AsioMainExecutor::repeating(Clock::Duration interval, std::function<void()> work) {
    auto handle = TimerHandle::make();
    scheduleRepeat(loop_, interval, handle, std::make_shared<std::function<void()>>(std::move(work)));
    return handle;
}

void AsioMainExecutor::scheduleRepeat(const std::shared_ptr<Loop>& loop, Clock::Duration interval,
                                      TimerHandle handle, std::shared_ptr<std::function<void()>> work) {
    std::weak_ptr<Loop> weak = loop;
    loop->clock->schedule(interval, [weak, interval, handle, work] {
        auto strong = weak.lock();
        if (!strong) return;
        asio::post(strong->io, [weak, interval, handle, work] {
            if (handle.isCancelled()) return;
            (*work)();
            if (auto again = weak.lock()) scheduleRepeat(again, interval, handle, work);
        });
    });
}

bool AsioMainExecutor::isMainThread() const { return std::this_thread::get_id() == loop_->thread.get_id(); }

} // namespace quillmoor
