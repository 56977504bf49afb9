#include "Vantory_Server/ui/Divider.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"

#include <QPainter>

namespace quillmoor {

Divider::Divider(int inset, QWidget* parent) : QWidget(parent), inset_(inset) {
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(inset_, 0, -inset_, 0), SystemColors::separator());
}

} // namespace quillmoor
