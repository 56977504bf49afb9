#pragma once

#include <QPainterPath>
#include <QRectF>

namespace quillmoor {

/// Rounded rectangles whose corners ease into the straight edges instead of meeting them at a circle's sudden
/// bend, as the platform's native cards and badges are drawn.
struct ContinuousCorners {
    /// The outline of `rect` with corners that read as `radius`; the curve starts 1.5 × radius from each
    /// corner, and the radius shrinks on rectangles too small to hold it.
    static QPainterPath path(const QRectF& rect, qreal radius);
    /// The same shape drawn inside `rect` with a line of `width`: the outline inset by half the line.
    static QPainterPath strokePath(const QRectF& rect, qreal radius, qreal width = 1);
};

} // namespace quillmoor
