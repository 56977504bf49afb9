#include "platform/runtime/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillmoor {

namespace {

struct Share {
    explicit Share(int count, const std::function<void(int)>& task) : count(count), task(&task) {}

    const int count;
    // Touched only for an index below `count`, while the caller still waits.
    const std::function<void(int)>* task;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;

    void takeTasks() {
        for (int index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            (*task)(index);
            std::lock_guard lock(mutex);
            if (++done == count) finished.notify_all();
        }
    }
};

} // namespace

void parallelFor(WorkerPool& pool, int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    // Shared with the helpers, which may start only after the caller has taken every task and left.
    auto share = std::make_shared<Share>(count, task);
    const int helpers = std::min(count - 1, int(pool.threadCount()));
    for (int i = 0; i < helpers; ++i) pool.post([share] { share->takeTasks(); });
    share->takeTasks();
    std::unique_lock lock(share->mutex);
    share->finished.wait(lock, [&] { return share->done == count; });
}

} // namespace quillmoor
