#include "Vantory_Server/ui/SystemColors.hpp"

#include <QApplication>
#include <QPalette>

namespace quillmoor {
namespace {

QColor role(QPalette::ColorRole role) { return QApplication::palette().color(QPalette::Active, role); }

} // namespace

QColor SystemColors::label() { return role(QPalette::WindowText); }

QColor SystemColors::secondaryLabel() { return withOpacity(label(), 0.55); }

QColor SystemColors::quaternaryLabel() { return withOpacity(label(), 0.1); }

QColor SystemColors::separator() { return withOpacity(label(), 0.12); }

QColor SystemColors::controlBackground() { return role(QPalette::Base); }

QColor SystemColors::windowBackground() { return role(QPalette::Window); }

QColor SystemColors::textBackground() { return role(QPalette::Base); }

QColor SystemColors::withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace quillmoor
