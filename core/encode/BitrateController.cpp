#include "core/encode/BitrateController.hpp"

#include <algorithm>
#include <cstdio>

namespace quillmoor {

namespace {

/// printf's "%.0f": no decimals, rounded.
std::string noDecimals(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

BitrateController::BitrateController(const Configuration& configuration)
    : configuration_(configuration), bitrate_(configuration.maximum) {}

std::int64_t BitrateController::current() const {
    std::lock_guard guard(lock_);
    return bitrate_;
}

BitrateController::Action BitrateController::apply(const NetworkReport& report) {
    std::lock_guard guard(lock_);
    if (report.framesReceived == 0) return Action::hold();
    double average = report.averageLatencyMilliseconds;
    double peak = report.peakLatencyMilliseconds;
    if (average > configuration_.congestedLatencyMilliseconds) return cut(noDecimals("latency %.0fms", average));
    if (peak > configuration_.peakLatencyMilliseconds) return cut(noDecimals("a %.0fms spike", peak));
    if (!(average <= configuration_.healthyLatencyMilliseconds)) {
        // Between healthy and congested, or not a number: the healthy run starts over.
        healthyRuns_ = 0;
        return Action::hold();
    }
    ++healthyRuns_;
    if (healthyRuns_ < 2 || bitrate_ >= configuration_.maximum) return Action::hold();
    auto step = std::max<std::int64_t>(
        static_cast<std::int64_t>(static_cast<double>(configuration_.maximum) * configuration_.increaseFraction), 1);
    std::int64_t raised = step >= configuration_.maximum - bitrate_ ? configuration_.maximum : bitrate_ + step;
    if (raised <= bitrate_) return Action::hold();
    bitrate_ = raised;
    return Action::increased(raised);
}

BitrateController::Action BitrateController::backlogDetected(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    return cut(std::to_string(bytes / 1024) + "KB queued locally");
}

void BitrateController::restart(std::int64_t bitrate) {
    std::lock_guard guard(lock_);
    bitrate_ = std::clamp(bitrate, configuration_.minimum, configuration_.maximum);
    healthyRuns_ = 0;
}

BitrateController::Action BitrateController::cut(std::string reason) {
    healthyRuns_ = 0;
    auto lowered = std::max(
        static_cast<std::int64_t>(static_cast<double>(bitrate_) * configuration_.decreaseFactor), configuration_.minimum);
    if (lowered >= bitrate_) return Action::hold();
    bitrate_ = lowered;
    return Action::decreased(lowered, std::move(reason));
}

} // namespace quillmoor
