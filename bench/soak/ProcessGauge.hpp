#pragma once

#include <chrono>
#include <vector>

namespace quillmoor::bench {

/// What this process holds, read from /proc/self and the allocator.
struct ProcessGauge {
    double minute = 0;
    double residentMiB = 0;
    /// The highest resident memory of the samples (the same as `residentMiB` for one).
    double peakResidentMiB = 0;
    /// What the allocator has handed out and not had back: what grows here is kept by the program, what
    /// grows only in resident memory is the allocator's.
    double heapInUseMiB = 0;
    /// What the allocator holds from the system, in use or free.
    double heapHeldMiB = 0;
    int descriptors = 0;
    int threads = 0;

    static ProcessGauge now(double minute);
    /// The floor of each figure over samples taken every second until `end`: copies in flight come and go
    /// within a minute, and only what stays below them shows growth. Descriptors and threads at the last; the
    /// peak of resident memory beside its floor.
    static ProcessGauge lowestUntil(std::chrono::steady_clock::time_point end, double minute);
};

/// The least-squares slope of resident memory in MiB per minute over the gauges taken at or after
/// `fromMinute`; 0 with fewer than two of them.
double residentSlope(const std::vector<ProcessGauge>& gauges, double fromMinute);

} // namespace quillmoor::bench
