#pragma once

#include "platform/runtime/WorkerPool.hpp"

#include <functional>

namespace quillmoor {

/// Runs `task(0)` … `task(count - 1)` side by side on the pool's threads and the calling thread, and returns
/// when every one has run. The caller takes tasks too, so it never waits for a task no thread has started:
/// this is safe from a pool thread, even when every other pool thread is busy. `task` must not throw.
void parallelFor(WorkerPool& pool, int count, const std::function<void(int)>& task);

} // namespace quillmoor
