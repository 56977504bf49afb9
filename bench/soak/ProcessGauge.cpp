#include "bench/soak/ProcessGauge.hpp"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <malloc.h>
#include <string>
#include <thread>

namespace quillmoor::bench {

namespace {

int entriesIn(const char* folder) {
    std::error_code ignored;
    return int(std::distance(std::filesystem::directory_iterator(folder, ignored), std::filesystem::directory_iterator()));
}

double residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

} // namespace

ProcessGauge ProcessGauge::now(double minute) {
    const struct mallinfo2 heap = ::mallinfo2();
    const double mib = 1 << 20;
    const double resident = residentKiB() / 1024.0;
    return {minute,
            resident,
            resident,
            double(heap.uordblks + heap.hblkhd) / mib,
            double(heap.arena + heap.hblkhd) / mib,
            entriesIn("/proc/self/fd"),
            entriesIn("/proc/self/task")};
}

ProcessGauge ProcessGauge::lowestUntil(std::chrono::steady_clock::time_point end, double minute) {
    ProcessGauge lowest = now(minute);
    while (std::chrono::steady_clock::now() + std::chrono::seconds(1) < end) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ProcessGauge sample = now(minute);
        lowest.residentMiB = std::min(lowest.residentMiB, sample.residentMiB);
        lowest.peakResidentMiB = std::max(lowest.peakResidentMiB, sample.residentMiB);
        lowest.heapInUseMiB = std::min(lowest.heapInUseMiB, sample.heapInUseMiB);
        lowest.heapHeldMiB = std::min(lowest.heapHeldMiB, sample.heapHeldMiB);
        lowest.descriptors = sample.descriptors;
        lowest.threads = sample.threads;
    }
    std::this_thread::sleep_until(end);
    return lowest;
}

double residentSlope(const std::vector<ProcessGauge>& gauges, double fromMinute) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const ProcessGauge& gauge : gauges) {
        if (gauge.minute < fromMinute) continue;
        n += 1;
        sx += gauge.minute;
        sy += gauge.residentMiB;
        sxx += gauge.minute * gauge.minute;
        sxy += gauge.minute * gauge.residentMiB;
    }
    const double spread = n * sxx - sx * sx;
    return n >= 2 && spread > 0 ? (n * sxy - sx * sy) / spread : 0;
}

} // namespace quillmoor::bench
