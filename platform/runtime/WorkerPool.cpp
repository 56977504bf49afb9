#include "platform/runtime/WorkerPool.hpp"

#include "platform/runtime/ProcessRuntime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace quillmoor {

struct WorkerPool::State {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
};

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_unique<State>()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        state_->threads.emplace_back([this] { state_->io.run(); });
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    state_->guard.reset();
    state_->io.stop();
    for (auto& thread : state_->threads)
        if (thread.joinable()) thread.join();
}

WorkerPool& WorkerPool::shared() { return ProcessRuntime::instance().pool(); }

void WorkerPool::post(std::function<void()> work) { asio::post(state_->io, std::move(work)); }

asio::io_context& WorkerPool::context() { return state_->io; }

std::size_t WorkerPool::threadCount() const { return state_->threads.size(); }

} // namespace quillmoor
