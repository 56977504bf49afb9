#pragma once

#include <functional>

namespace quillmoor {

/// Something that runs work items: a serial queue, the main thread, a worker pool.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace quillmoor
