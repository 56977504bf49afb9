#pragma once

#include <cstddef>
#include <memory>

namespace asio {
class io_context;
}

namespace quillmoor {

/// The shared pool of worker threads that every serial queue runs on (the "concurrent" queue).
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The process-wide pool: one thread per core, at least two.
    static WorkerPool& shared();

    asio::io_context& context();
    std::size_t threadCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillmoor
