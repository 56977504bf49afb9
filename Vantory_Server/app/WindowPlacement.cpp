#include "Vantory_Server/app/WindowPlacement.hpp"

#include <algorithm>

namespace quillmoor::WindowPlacement {

QPoint keptWhole(QPoint topLeft, const QSize& size, const QRect& available) {
    // std::clamp needs low <= high: a window larger than the screen keeps its top-left corner on the screen.
    const int x = std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - size.height()));
    return {x, y};
}

QPoint centredOver(const QRect& origin, const QSize& size, const QRect& available) {
    return keptWhole({origin.x() + (origin.width() - size.width()) / 2, origin.y() + (origin.height() - size.height()) / 2},
                     size, available);
}

} // namespace quillmoor::WindowPlacement
