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

std::optional<std::pair<float, float>> ScreenSpace::normalised(double x, double y) const {
    if (!(x >= 0 && y >= 0 && x <= width && y <= height)) return std::nullopt;
    return std::pair{static_cast<float>(x / width), static_cast<float>(y / height)};
}

std::optional<std::pair<float, float>> ScreenSpace::landingFractions(double x, double y, double displayWidth,
                                                                     double displayHeight) const {
    if (!normalised(x, y)) return std::nullopt;
    // Rounded on the display, not on the grid: where a grid pixel covers more than one display pixel, rounding
    // first would throw away up to a display pixel of what the agent asked.
    const auto onPixel = [](double coordinate, int gridLength, double displayLength) {
        if (!(displayLength >= 1) || !std::isfinite(displayLength)) displayLength = gridLength;
        const double pixel = std::min(std::round(coordinate * displayLength / gridLength), displayLength - 1);
        return static_cast<float>(pixel / displayLength);
    };
    return std::pair{onPixel(x, width, displayWidth), onPixel(y, height, displayHeight)};
}

} // namespace quillmoor
