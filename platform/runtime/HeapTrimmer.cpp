#include "platform/runtime/HeapTrimmer.hpp"

#include "platform/runtime/ThreadHeaps.hpp"

#include <cstdlib>
#include <malloc.h>
#include <sys/prctl.h>

namespace quillmoor {

namespace {

// As high as glibc's own adjustment may raise it: no block the program churns gets a mapping of its own, which
// would cost a system call and fresh pages each time.
constexpr int mappedFromBytes = 32 << 20;
// Twice that, as glibc's own adjustment sets it.
constexpr int keptFreeBytes = 2 * mappedFromBytes;
// glibc's default.
constexpr int trimmingBytes = 128 << 10;
// Long enough for every heap a transfer uses to free a large block.
constexpr auto trimmingTime = std::chrono::seconds(1);
// Above the 64 KiB from which glibc looks at a heap's top when a block is freed, far below `mappedFromBytes`.
constexpr std::size_t largeBlock = 256 << 10;

void freeLargeBlock() {
    // Through a volatile pointer: the compiler would otherwise drop an allocation freed unused.
    void* volatile block = std::malloc(largeBlock);
    std::free(block);
}

} // namespace

std::shared_ptr<HeapTrimmer> HeapTrimmer::start(std::shared_ptr<Clock> clock, Executor& executor,
                                                Clock::Duration interval) {
    // Memory handed back stays handed back: a region a library asked huge pages for (x264 does for its frames)
    // keeps asking once freed into a heap, and the kernel fills whole 2 MiB pages of it again behind the
    // allocator's back. Children inherit this: the terminal's shells and the programs the host starts get the
    // system's choice back.
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    ::mallopt(M_MMAP_THRESHOLD, mappedFromBytes);
    ::mallopt(M_TRIM_THRESHOLD, keptFreeBytes);
    auto trimmer = std::make_shared<HeapTrimmer>(std::move(clock), executor, interval);
    trimmer->scheduleNext();
    return trimmer;
}

HeapTrimmer::HeapTrimmer(std::shared_ptr<Clock> clock, Executor& executor, Clock::Duration interval)
    : clock_(std::move(clock)), executor_(executor), interval_(interval) {}

// Stopped during the moment, the threshold goes back up here, as its end will not come.
void HeapTrimmer::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    next_.cancel();
    ::mallopt(M_TRIM_THRESHOLD, keptFreeBytes);
}

void HeapTrimmer::scheduleNext() {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    std::weak_ptr<HeapTrimmer> weak = weak_from_this();
    next_ = clock_->schedule(interval_, [weak] {
        if (auto self = weak.lock()) {
            ::mallopt(M_TRIM_THRESHOLD, trimmingBytes);
            // Idle threads free nothing large of their own accord, so their heaps would keep their tops.
            ThreadHeaps::runOnEach(freeLargeBlock);
            self->scheduleTrimEnd();
        }
    });
}

// The main heap's top and every heap's holes go at the end of the moment. That walk takes milliseconds and holds
// each heap's lock in turn, so it runs on the executor, not on the clock's thread, where other timers wait.
void HeapTrimmer::scheduleTrimEnd() {
    std::lock_guard guard(lock_);
    std::weak_ptr<HeapTrimmer> weak = weak_from_this();
    next_ = clock_->schedule(trimmingTime, [&executor = executor_, weak] {
        ::mallopt(M_TRIM_THRESHOLD, keptFreeBytes);
        executor.post([] { ::malloc_trim(0); });
        if (auto self = weak.lock()) self->scheduleNext();
    });
}

} // namespace quillmoor
