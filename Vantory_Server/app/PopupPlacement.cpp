#include "Vantory_Server/app/PopupPlacement.hpp"

#include "Vantory_Server/app/WindowPlacement.hpp"

namespace quillmoor::PopupPlacement {

QPoint topLeft(const QRect& icon, const QPoint& pointer, const QSize& popup, const QRect& available) {
    const QRect anchor = icon.isEmpty() ? QRect(pointer, QSize(1, 1)) : icon;
    const int x = anchor.center().x() - popup.width() / 2;
    const bool trayAtTop = anchor.center().y() < available.center().y();
    const int y = trayAtTop ? anchor.bottom() + 1 : anchor.top() - popup.height();
    return WindowPlacement::keptWhole({x, y}, popup, available);
}

} // namespace quillmoor::PopupPlacement
