#include "Vantory_Server/ui/Divider.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"

#include <QPainter>

namespace quillmoor {

Divider::Divider(int inset, Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), inset_(inset), orientation_(orientation) {
    setObjectName(QStringLiteral("divider"));
    if (orientation_ == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect line = orientation_ == Qt::Horizontal ? rect().adjusted(inset_, 0, -inset_, 0)
                                                      : rect().adjusted(0, inset_, 0, -inset_);
    painter.fillRect(line, SystemColors::separator());
}

} // namespace quillmoor
