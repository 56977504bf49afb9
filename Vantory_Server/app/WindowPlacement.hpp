#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quillmoor::WindowPlacement {

/// `topLeft` moved inwards so that a window of `size` there stays whole on a screen whose free area is
/// `available`; a window larger than that keeps its top-left corner on it.
QPoint keptWhole(QPoint topLeft, const QSize& size, const QRect& available);

/// Where the top-left corner of a window of `size` goes when it is opened from the window at `origin`, where the
/// person is looking: centred over it, and kept whole on the screen's free area `available`.
QPoint centredOver(const QRect& origin, const QSize& size, const QRect& available);

} // namespace quillmoor::WindowPlacement
