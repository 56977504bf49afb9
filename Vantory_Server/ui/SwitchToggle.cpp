#include "Vantory_Server/ui/SwitchToggle.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"

#include <QFocusEvent>
#include <QPainter>

namespace quillmoor {
namespace {

/// Room around the track for the keyboard focus ring.
constexpr qreal ringRoom = 3;
constexpr int slideMilliseconds = 140;

QColor blend(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(
        from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
        from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

} // namespace

SwitchToggle::SwitchToggle(const QString& label, Tint tint, Size size, QWidget* parent)
    : QAbstractButton(parent), tint_(tint), size_(size) {
    setObjectName(QStringLiteral("switchToggle"));
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slide_.setDuration(slideMilliseconds);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        position_ = value.toReal();
        update();
    });
}

QSizeF SwitchToggle::trackSize() const { return size_ == Size::regular ? QSizeF(38, 22) : QSizeF(32, 18); }

QSize SwitchToggle::sizeHint() const { return (trackSize() + QSizeF(2 * ringRoom, 2 * ringRoom)).toSize(); }

void SwitchToggle::nextCheckState() {
    slide_.stop();
    slide_.setStartValue(position_);
    slide_.setEndValue(isChecked() ? 0.0 : 1.0);
    slide_.start();
    clicking_ = true;
    QAbstractButton::nextCheckState();
    clicking_ = false;
}

void SwitchToggle::checkStateSet() {
    if (clicking_) return;
    slide_.stop();
    position_ = isChecked() ? 1 : 0;
    update();
}

void SwitchToggle::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    keyboardFocus_ =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SwitchToggle::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    const QSizeF track = trackSize();
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const qreal radius = track.height() / 2;
    const QColor off = SystemColors::withOpacity(SystemColors::label(), 0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(off, tintColor(tint_), position_));
    painter.drawRoundedRect(trackRect, radius, radius);

    const qreal knob = track.height() - 4;
    const qreal travel = track.width() - track.height();
    const QRectF knobRect(trackRect.left() + 2 + travel * position_, trackRect.top() + 2, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);

    if (hasFocus() && keyboardFocus_) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(trackRect.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

} // namespace quillmoor
