#include "Vantory_Server/ui/ContinuousCorners.hpp"

#include <algorithm>

namespace quillmoor {
namespace {

/// How far along each edge the corner curve begins, in radii.
constexpr qreal reach = 1.5;
/// Where the cubic's control points sit, in radii from the corner: chosen so that the curve passes the
/// corner's diagonal where a circular arc of the same radius would, while its curvature rises gradually.
constexpr qreal handle = 0.281;

} // namespace

QPainterPath ContinuousCorners::path(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const qreal r = std::clamp(radius, qreal(0), std::min(rect.width(), rect.height()) / (2 * reach));
    const qreal a = reach * r;
    const qreal d = handle * r;
    const qreal l = rect.left(), t = rect.top(), ri = rect.right(), b = rect.bottom();
    path.moveTo(l + a, t);
    path.lineTo(ri - a, t);
    path.cubicTo(ri - d, t, ri, t + d, ri, t + a);
    path.lineTo(ri, b - a);
    path.cubicTo(ri, b - d, ri - d, b, ri - a, b);
    path.lineTo(l + a, b);
    path.cubicTo(l + d, b, l, b - d, l, b - a);
    path.lineTo(l, t + a);
    path.cubicTo(l, t + d, l + d, t, l + a, t);
    path.closeSubpath();
    return path;
}

QPainterPath ContinuousCorners::strokePath(const QRectF& rect, qreal radius, qreal width) {
    const qreal inset = width / 2;
    return path(rect.adjusted(inset, inset, -inset, -inset), radius - inset);
}

} // namespace quillmoor
