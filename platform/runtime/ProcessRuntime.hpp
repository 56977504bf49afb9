#pragma once

#include "platform/runtime/SystemClock.hpp"
#include "platform/runtime/WorkerPool.hpp"

#include <memory>

namespace quillmoor {

/// What the whole process shares: the worker pool, the sockets' thread and the system clock, whose timers post
/// into the pool.
/// One object owns both so that their order at exit does not depend on which was asked for first: the clock
/// stops (its thread joined, its unfired timers dropped) while the pool still runs, and only then does the
/// pool go. The clock stops even while services still hold it.
class ProcessRuntime {
public:
    static ProcessRuntime& instance();

    ~ProcessRuntime();
    ProcessRuntime(const ProcessRuntime&) = delete;
    ProcessRuntime& operator=(const ProcessRuntime&) = delete;

    WorkerPool& pool() { return pool_; }
    /// One thread for the queues of sockets that stream in bulk, both ways. Each arrival wakes this thread alone
    /// and its reads run where the wait ended; on the shared pool every wait's end handed the socket to another
    /// thread.
    WorkerPool& sockets() { return *sockets_; }
    const std::shared_ptr<SystemClock>& clock() const { return clock_; }

private:
    ProcessRuntime();

    // Declared before the pool, so that work the pool finishes while it winds down still finds a clock (a
    // stopped one, which fires nothing).
    std::shared_ptr<SystemClock> clock_;
    WorkerPool pool_;
    // Stopped before the pool goes, so nothing it reads is handed to a queue that is gone; never destroyed, as the
    // pool's last work may still drop sockets and queues that belong to it.
    WorkerPool* sockets_ = new WorkerPool(1);
};

} // namespace quillmoor
