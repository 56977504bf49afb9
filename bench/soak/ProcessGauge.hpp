#pragma once

#include <vector>

namespace quillmoor::bench {

/// What this process holds at one moment, read from /proc/self.
struct ProcessGauge {
    double minute = 0;
    double residentMiB = 0;
    /// What the allocator has handed out and not had back: what grows here is kept by the program, what
    /// grows only in resident memory is the allocator's.
    double heapInUseMiB = 0;
    int descriptors = 0;
    int threads = 0;

    static ProcessGauge now(double minute);
};

/// The least-squares slope of resident memory in MiB per minute over the gauges taken at or after
/// `fromMinute`; 0 with fewer than two of them.
double residentSlope(const std::vector<ProcessGauge>& gauges, double fromMinute);

} // namespace quillmoor::bench
