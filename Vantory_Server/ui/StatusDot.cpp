#include "Vantory_Server/ui/StatusDot.hpp"

#include <QPainter>

namespace quillmoor {

StatusDot::StatusDot(Tint tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(8, 8);
}

void StatusDot::setTint(Tint tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tintColor(tint_));
    painter.drawEllipse(rect());
}

} // namespace quillmoor
