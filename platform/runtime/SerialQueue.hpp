#pragma once

#include "platform/runtime/Executor.hpp"

#include <memory>
#include <string>

namespace quillmoor {

class WorkerPool;

/// A serial queue: work posted to it runs one item at a time, in order, on the worker pool. Copies are
/// handles to the same queue. The label names the queue's role in logs and tests.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, WorkerPool& pool);

    void post(std::function<void()> work) override;

    /// Whether the calling thread is running an item of this queue right now.
    bool isCurrent() const;
    /// Called first by methods that touch the queue's own state: in builds with queue checks (debug and
    /// sanitizer builds) a call from anywhere else stops the process, naming the queue. Costs nothing otherwise.
    void assertCurrent() const {
#ifdef QUILLMOOR_QUEUE_CHECKS
        if (!isCurrent()) offQueue();
#endif
    }
    const std::string& label() const;

    struct Impl;
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    [[noreturn]] void offQueue() const;

    std::shared_ptr<Impl> impl_;
};

} // namespace quillmoor
