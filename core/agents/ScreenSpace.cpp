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

std::optional<std::pair<float, float>> ScreenSpace::landingFractions(double x, double y) const {
    if (!normalised(x, y)) return std::nullopt;
    const auto onPixel = [](double coordinate, int length) {
        return static_cast<float>(std::min(std::round(coordinate), double(length - 1)) / length);
    };
    return std::pair{onPixel(x, width), onPixel(y, height)};
}

} // namespace quillmoor
