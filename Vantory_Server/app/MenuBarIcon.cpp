#include "Vantory_Server/app/MenuBarIcon.hpp"

#include "Vantory_Server/app/PopupPlacement.hpp"
#include "Vantory_Server/ui/AccessibleApplication.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace quillmoor {

namespace {

// A screen with a stand under it and a pointer on the screen, in the tray's own grey so that it reads on light
// and dark panels alike.
QPixmap drawn(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 32.0, side / 32.0);
    const QColor ink(0x4a, 0x4a, 0x52);
    painter.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 5, 26, 17), 3, 3);
    painter.drawLine(QPointF(16, 22), QPointF(16, 26));
    painter.drawLine(QPointF(10, 27), QPointF(22, 27));
    QPainterPath pointer;
    pointer.moveTo(13, 9);
    pointer.lineTo(13, 18.5);
    pointer.lineTo(15.5, 16);
    pointer.lineTo(19.5, 16.5);
    pointer.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(pointer);
    return pixmap;
}

} // namespace

MenuBarIcon::MenuBarIcon() : tray_(image()) {
    tray_.setToolTip(QStringLiteral("Vantory Server"));
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePanel();
    });
    tray_.show();
}

QIcon MenuBarIcon::image() {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawn(side));
    return icon;
}

void MenuBarIcon::setPanel(QWidget* panel) {
    panel_ = panel;
    if (!panel_) return;
    panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    AccessibleApplication::listPopup(*panel_);
}

void MenuBarIcon::togglePanel() {
    if (!panel_) return;
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    panel_->adjustSize();
    panel_->move(PopupPlacement::topLeft(tray_.geometry(), pointer, panel_->size(), screen->availableGeometry()));
    panel_->show();
    panel_->activateWindow();
}

} // namespace quillmoor
