#include "bench/soak/ProcessGauge.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>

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
    const double inUse = double(::mallinfo2().uordblks) + double(::mallinfo2().hblkhd);
    return {minute, residentKiB() / 1024.0, inUse / (1 << 20), entriesIn("/proc/self/fd"), entriesIn("/proc/self/task")};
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
