#pragma once

#include <optional>
#include <utility>

namespace quillmoor {

/// The pixel grid of the screenshots agents receive. Agents see the screen only through those screenshots, so
/// every coordinate they send is in this grid, never in display points.
struct ScreenSpace {
    int width = 1;
    int height = 1;

    static constexpr double maxLongEdge = 1568;
    static constexpr double maxPixels = 1150000;

    /// The grid for a display of `width` x `height` points: scaled down (never up) so that the long edge is
    /// at most `maxLongEdge` and the area about `maxPixels` at most, keeping the aspect ratio.
    static ScreenSpace forDisplay(double width, double height);

    /// The pixel an agent's coordinate stands for: the nearest one, where the pointer lands. Whether a point is
    /// on the grid and how a refusal names it follow the same rule.
    static double pixel(double coordinate);

    /// A point in screenshot pixels as fractions of the width and height; nothing when its pixel lies outside
    /// the grid (both far edges are inside; NaN is outside). A fraction of a pixel past an edge stays on it.
    std::optional<std::pair<float, float>> normalised(double x, double y) const;

    bool operator==(const ScreenSpace&) const = default;
};

} // namespace quillmoor
