#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quillmoor::PopupPlacement {

/// Where the top-left corner of a popup of `popup`'s size goes for a click on a tray icon at `icon`, on a
/// screen whose free area is `available`: centred under the icon when the tray is in the upper half of the
/// screen, above it when the tray is at the bottom, and moved inwards so that it stays whole on the screen.
/// Some trays do not say where their icons are: an empty `icon` is taken as the point `pointer`.
QPoint topLeft(const QRect& icon, const QPoint& pointer, const QSize& popup, const QRect& available);

} // namespace quillmoor::PopupPlacement
