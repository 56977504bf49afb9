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

    /// A point in screenshot pixels as fractions of the width and height; nothing for a point outside the grid
    /// (both far edges are inside; NaN is outside).
    std::optional<std::pair<float, float>> normalised(double x, double y) const;

    /// Where a point of the grid lands on a display of `displayWidth` x `displayHeight` pixels, as fractions of
    /// its width and height: scaled to the display, on the display pixel it rounds to there, the far edges on the
    /// last pixel, so that a point on the screenshot always lands on a pixel it shows. Nothing for a point
    /// outside the grid, as `normalised` tells it.
    std::optional<std::pair<float, float>> landingFractions(double x, double y, double displayWidth,
                                                            double displayHeight) const;

    bool operator==(const ScreenSpace&) const = default;
};

} // namespace quillmoor
