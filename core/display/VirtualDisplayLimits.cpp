#include "core/display/VirtualDisplayLimits.hpp"

namespace quillmoor {

namespace {

bool pixelSideFits(std::int64_t points, std::int64_t scale) {
    // Checked before multiplying: both factors are bounded first, so the product cannot overflow.
    if (points < 1 || points > 8192) return false;
    const std::int64_t pixels = points * scale;
    return pixels >= 64 && pixels <= 8192;
}

} // namespace

bool isWithinVirtualDisplayLimits(const DisplayGeometry& geometry) {
    if (geometry.scale < 1 || geometry.scale > 3) return false;
    if (geometry.refreshHz < 1 || geometry.refreshHz > 240) return false;
    return pixelSideFits(geometry.pointWidth, geometry.scale) && pixelSideFits(geometry.pointHeight, geometry.scale);
}

} // namespace quillmoor
