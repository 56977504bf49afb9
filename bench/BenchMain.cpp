// The micro-benchmarks' entry. A benchmark whose work failed reports an error instead of a figure; the run
// then ends non-zero, naming it, so a script never takes a failed run's output for a result.

#include "bench/BenchMachine.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class FailureCountingReporter final : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, as the library's own reporter does.
    FailureCountingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed_.push_back(run.benchmark_name());
        ConsoleReporter::ReportRuns(runs);
    }
    const std::vector<std::string>& failed() const { return failed_; }

private:
    std::vector<std::string> failed_;
};

} // namespace

int main(int argc, char** argv) {
    // glibc moves its threshold for serving large blocks by mmap as blocks are freed, so whether a 4 MiB buffer
    // arrives with fresh pages would depend on which benchmark ran before. Fixed thresholds make every
    // benchmark meet the allocator of a process that has run for a while.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("processor", quillmoor::bench::processorName());
    benchmark::AddCustomContext("load average", quillmoor::bench::loadAverage());
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    FailureCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& name : reporter.failed()) std::fprintf(stderr, "benchmark failed: %s\n", name.c_str());
    return reporter.failed().empty() ? 0 : 1;
}
