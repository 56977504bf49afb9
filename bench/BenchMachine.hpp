#pragma once

// What a figure was measured on: the processor named by the kernel and the load when the run began, printed
// by every benchmark beside its figures so that they are read with the machine they came from.

#include <fstream>
#include <string>
#include <thread>

namespace quillmoor::bench {

/// The processor's model name from /proc/cpuinfo, or "unknown processor".
inline std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        const auto start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return "unknown processor";
}

/// The three load averages of /proc/loadavg.
inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/// One line naming the processor, its logical cores and the load average now.
inline std::string machineLine() {
    return "processor: " + processorName() + ", " + std::to_string(std::thread::hardware_concurrency()) +
           " logical cores; load average " + loadAverage();
}

} // namespace quillmoor::bench
