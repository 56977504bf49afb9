#include "bench/capture_encode/Figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillmoor::bench {

std::optional<double> Samples::percentile(double fraction) const {
    if (values_.empty()) return std::nullopt;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    auto index = std::size_t(std::ceil(fraction * double(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

namespace {

std::string stage(const Samples& samples) {
    auto p50 = samples.percentile(0.50), p95 = samples.percentile(0.95), p99 = samples.percentile(0.99);
    if (!p50) return "      n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%5.1f/%5.1f/%5.1f", *p50, *p95, *p99);
    return text;
}

std::string ratio(double ours, double baseline) {
    if (baseline <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / baseline);
    return text;
}

} // namespace

void print(const std::string& title, const std::vector<Figures>& runs) {
    std::printf("\n== %s\n", title.c_str());
    std::printf("%-22s %7s %8s %8s %7s %6s %8s %9s | p50/p95/p99 ms: %-17s %-17s %-17s %-17s\n", "pipeline",
                "fps", "captured", "refused", "waited", "cores", "Mbit/s", "kbit/frm", "capture", "convert", "encode",
                "capture->packet");
    for (const auto& run : runs) {
        std::printf("%-22s %7.1f %8lld %8lld %7lld %6.2f %8.2f %9.1f |                 %-17s %-17s %-17s %-17s\n",
                    run.name.c_str(), run.encodedFps(), static_cast<long long>(run.captured),
                    static_cast<long long>(run.refused), static_cast<long long>(run.waited), run.cores(), run.megabitsPerSecond(), run.kilobitsPerFrame(),
                    stage(run.capture).c_str(),
                    stage(run.convert).c_str(), stage(run.encode).c_str(), stage(run.captureToPacket).c_str());
    }
    if (runs.front().encoderOptions)
        std::printf("x264 settings%s: %s\n", runs.size() > 1 ? ", the same on both sides" : "",
                    runs.front().encoderOptions->text().c_str());
    if (runs.size() < 2) {
        std::fflush(stdout);
        return;
    }
    const Figures& baseline = runs.back();
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        std::printf("ratio %s / %s: fps %s, cores %s, Mbit/s %s, kbit/frame %s\n", runs[i].name.c_str(),
                    baseline.name.c_str(), ratio(runs[i].encodedFps(), baseline.encodedFps()).c_str(),
                    ratio(runs[i].cores(), baseline.cores()).c_str(),
                    ratio(runs[i].megabitsPerSecond(), baseline.megabitsPerSecond()).c_str(),
                    ratio(runs[i].kilobitsPerFrame(), baseline.kilobitsPerFrame()).c_str());
    }
    std::fflush(stdout);
}

} // namespace quillmoor::bench
