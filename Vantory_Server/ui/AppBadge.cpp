#include "Vantory_Server/ui/AppBadge.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace quillmoor {

AppBadge::AppBadge(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appBadge"));
    setFixedSize(size, size);
}

void AppBadge::paintEvent(QPaintEvent*) {
    const qreal size = width();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size);
    gradient.setColorAt(0, QColor::fromRgbF(0.23f, 0.45f, 0.94f));
    gradient.setColorAt(1, QColor::fromRgbF(0.13f, 0.29f, 0.73f));
    painter.fillPath(ContinuousCorners::path(rect(), 0.24 * size), gradient);
    const qreal inset = 0.2 * size;
    SymbolIcon::paint(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset), QStringLiteral("AppGlyph"),
                      Qt::white);
}

} // namespace quillmoor
