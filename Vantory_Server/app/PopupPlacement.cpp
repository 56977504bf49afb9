#include "Vantory_Server/app/PopupPlacement.hpp"

#include <algorithm>

namespace quillmoor::PopupPlacement {

QPoint topLeft(const QRect& icon, const QPoint& pointer, const QSize& popup, const QRect& available) {
    const QRect anchor = icon.isEmpty() ? QRect(pointer, QSize(1, 1)) : icon;
    int x = anchor.center().x() - popup.width() / 2;
    const bool trayAtTop = anchor.center().y() < available.center().y();
    int y = trayAtTop ? anchor.bottom() + 1 : anchor.top() - popup.height();
    // std::clamp needs low <= high: a popup larger than the screen keeps its top-left corner on the screen.
    x = std::max(available.left(), std::min(x, available.right() + 1 - popup.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - popup.height()));
    return {x, y};
}

} // namespace quillmoor::PopupPlacement
