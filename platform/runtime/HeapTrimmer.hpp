#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Executor.hpp"

#include <memory>
#include <mutex>

namespace quillmoor {

/// Hands the allocator's free memory back to the system at each interval, until stopped.
/// glibc keeps free, at the top of each thread's heap, up to twice the largest block that was ever freed (the
/// transfers' buffers reach several MiB), so a busy process held tens of MiB it did not use, more each minute as
/// more threads' heaps had a busy moment. `malloc_trim` gives back the main heap's top but only the holes of the
/// threads' heaps; a thread's heap gives its top back only as it frees a large block while its top exceeds the
/// trim threshold. So for a moment in each interval the threshold is glibc's default, and each thread listed in
/// `ThreadHeaps` frees a large block then; between those moments the threshold is high: a low threshold all the
/// time gives the transfers' pages back and faults them in again hundreds of times a second.
class HeapTrimmer final : public std::enable_shared_from_this<HeapTrimmer> {
public:
    /// Fixes the allocator's thresholds; the first trim comes after one interval. The trims run on `executor`,
    /// which must outlive the trimmer's work.
    static std::shared_ptr<HeapTrimmer> start(std::shared_ptr<Clock> clock, Executor& executor,
                                              Clock::Duration interval);

    HeapTrimmer(std::shared_ptr<Clock> clock, Executor& executor, Clock::Duration interval);
    /// No trim starts afterwards; the thresholds stay as they are between trims.
    void stop();

private:
    void scheduleNext();
    void scheduleTrimEnd();

    const std::shared_ptr<Clock> clock_;
    Executor& executor_;
    const Clock::Duration interval_;
    std::mutex lock_;
    bool stopped_ = false;
    TimerHandle next_;
};

} // namespace quillmoor
