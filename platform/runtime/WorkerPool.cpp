#include "platform/runtime/WorkerPool.hpp"

#include "platform/runtime/ProcessRuntime.hpp"
#include "platform/runtime/ThreadHeaps.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor {

namespace {

// Short: while one thread is busy, the others wait for it this long, and every queue of the pool with them; an
// encode or a chunk of a copy takes about this long, the meeting is a nicety beyond it.
constexpr auto heapPatience = std::chrono::milliseconds(20);

/// The runs of one `onEachThread`, meeting before they work.
struct Gathering {
    std::mutex lock;
    std::condition_variable arrived;
    std::size_t present = 0;
    std::size_t expected = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> work;

    void meet() {
        std::unique_lock guard(lock);
        ++present;
        arrived.notify_all();
        arrived.wait_until(guard, deadline, [this] { return present >= expected; });
    }
};

} // namespace

struct WorkerPool::State {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<ThreadHeaps::Listing> heaps;
};

// Every thread of the pool moves buffers for every queue: their heaps are the trimmer's.
WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_unique<State>()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        state_->threads.emplace_back([this] { state_->io.run(); });
    }
    state_->heaps = std::make_unique<ThreadHeaps::Listing>(
        [this](std::function<void()> work) { onEachThread(std::move(work), heapPatience); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    state_->heaps.reset();
    state_->guard.reset();
    state_->io.stop();
    for (auto& thread : state_->threads)
        if (thread.joinable()) thread.join();
}

WorkerPool& WorkerPool::shared() { return ProcessRuntime::instance().pool(); }

void WorkerPool::post(std::function<void()> work) { asio::post(state_->io, std::move(work)); }

void WorkerPool::onEachThread(std::function<void()> work, std::chrono::milliseconds patience) {
    auto gathering = std::make_shared<Gathering>();
    gathering->expected = state_->threads.size();
    gathering->deadline = std::chrono::steady_clock::now() + patience;
    gathering->work = std::move(work);
    for (std::size_t i = 0; i < gathering->expected; ++i)
        post([gathering] {
            gathering->meet();
            gathering->work();
        });
}

asio::io_context& WorkerPool::context() { return state_->io; }

std::size_t WorkerPool::threadCount() const { return state_->threads.size(); }

} // namespace quillmoor
