#pragma once

#include "platform/runtime/Executor.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace quillmoor {

/// The shared pool of worker threads that every serial queue runs on. Posting to the pool itself is the
/// "concurrent queue": items may run in parallel and finish in any order.
class WorkerPool final : public Executor {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The process-wide pool: one thread per core, at least two.
    static WorkerPool& shared();

    void post(std::function<void()> work) override;
    /// Runs `work` once on each of the pool's threads, as far as they come free within `patience`: each run
    /// waits until all have begun, so that no thread takes two while another is idle. Returns at once.
    void onEachThread(std::function<void()> work, std::chrono::milliseconds patience);
    /// Stops the threads, leaving queued work undone, and returns once they have ended. The destructor does it
    /// too.
    void stop();
    asio::io_context& context();
    std::size_t threadCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillmoor
