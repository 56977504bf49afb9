#pragma once

#include <cstdint>

namespace quillmoor {

/// A video timing in the shape RandR takes for a new mode.
struct ModeTiming {
    std::uint32_t width = 0, height = 0;
    std::uint32_t dotClockHz = 0;
    std::uint32_t hsyncStart = 0, hsyncEnd = 0, htotal = 0;
    std::uint32_t vsyncStart = 0, vsyncEnd = 0, vtotal = 0;

    bool operator==(const ModeTiming&) const = default;
};

/// The VESA Coordinated Video Timing with reduced blanking (first version) for an active area and refresh
/// rate: a fixed 160-pixel horizontal blank, at least 460 µs of vertical blank, a clock in 0.25 MHz steps.
/// The active width is kept exact rather than rounded to the 8-pixel cell, because a virtual display must
/// have the size that was asked for; no real monitor reads this timing.
ModeTiming cvtReducedBlanking(std::uint32_t width, std::uint32_t height, double refreshHz);

} // namespace quillmoor
