#include "platform/x11/CvtTiming.hpp"

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

constexpr double minimumVerticalBlankMicros = 460;
constexpr std::uint32_t horizontalBlank = 160;
constexpr std::uint32_t horizontalSync = 32;
constexpr std::uint32_t verticalFrontPorch = 3;
constexpr std::uint32_t minimumVerticalBackPorch = 6;
constexpr double clockStepMHz = 0.25;

/// The standard tells the monitor the aspect ratio through the vertical sync width.
std::uint32_t verticalSyncWidth(std::uint64_t width, std::uint64_t height) {
    if (width * 3 == height * 4) return 4;
    if (width * 9 == height * 16) return 5;
    if (width * 10 == height * 16) return 6;
    if (width * 4 == height * 5 || width * 9 == height * 15) return 7;
    return 10;
}

} // namespace

ModeTiming cvtReducedBlanking(std::uint32_t width, std::uint32_t height, double refreshHz) {
    ModeTiming timing;
    timing.width = width;
    timing.height = height;
    const std::uint32_t vsync = verticalSyncWidth(width, height);
    const double linePeriodMicros = (1'000'000.0 / refreshHz - minimumVerticalBlankMicros) / height;
    const auto blankLines = std::uint32_t(std::floor(minimumVerticalBlankMicros / linePeriodMicros)) + 1;
    const std::uint32_t verticalBlank = std::max(blankLines, verticalFrontPorch + vsync + minimumVerticalBackPorch);

    timing.htotal = width + horizontalBlank;
    timing.hsyncEnd = width + horizontalBlank / 2;
    timing.hsyncStart = timing.hsyncEnd - horizontalSync;
    timing.vtotal = height + verticalBlank;
    timing.vsyncStart = height + verticalFrontPorch;
    timing.vsyncEnd = timing.vsyncStart + vsync;
    const double clockMHz = refreshHz * timing.htotal * timing.vtotal / 1e6;
    timing.dotClockHz = std::uint32_t(std::llround(std::floor(clockMHz / clockStepMHz) * clockStepMHz * 1e6));
    return timing;
}

} // namespace quillmoor
