#include "core/agents/ScreenSpace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmoor {
namespace {

int gridLength(double points, double scale) {
    const double rounded = std::round(points * scale);
    // A size that is not a finite number has no sensible grid; the smallest one keeps every caller safe.
    if (!(rounded >= 1)) return 1;
    return rounded >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(rounded);
}

} // namespace

ScreenSpace ScreenSpace::forDisplay(double width, double height) {
    const double byArea = std::sqrt(maxPixels / (width * height));
    const double byEdge = std::min(maxLongEdge / std::max(width, height), 1.0);
    double scale = std::min(byArea, byEdge);
    if (std::isnan(scale)) scale = 1;
    return ScreenSpace{gridLength(width, scale), gridLength(height, scale)};
}

double ScreenSpace::pixel(double coordinate) { return std::round(coordinate); }

std::optional<std::pair<float, float>> ScreenSpace::normalised(double x, double y) const {
    const double px = pixel(x), py = pixel(y);
    if (!(px >= 0 && py >= 0 && px <= width && py <= height)) return std::nullopt;
    return std::pair{static_cast<float>(std::clamp(x / width, 0.0, 1.0)),
                     static_cast<float>(std::clamp(y / height, 0.0, 1.0))};
}

} // namespace quillmoor
