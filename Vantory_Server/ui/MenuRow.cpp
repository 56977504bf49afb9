#include "Vantory_Server/ui/MenuRow.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QShortcut>

namespace quillmoor {
namespace {

constexpr int menuRowHeight = 26;
constexpr int sidePadding = 10;
constexpr int gap = 8;

} // namespace

MenuRow::MenuRow(const QString& title, const QKeySequence& shortcut, QWidget* parent)
    : QAbstractButton(parent), shortcut_(shortcut) {
    setObjectName(QStringLiteral("menuRow"));
    setText(title);
    setFont(Fonts::system(13));
    setFixedHeight(menuRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    if (!shortcut.isEmpty()) {
        // The shortcut works wherever the focus is in the panel, as a menu's key equivalents do.
        auto* key = new QShortcut(shortcut, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, &QAbstractButton::click);
    }
}

QString MenuRow::shortcutText() const {
    return shortcut_.toString(QKeySequence::NativeText);
}

QSize MenuRow::sizeHint() const {
    const QFontMetrics metrics(font());
    const int shortcutWidth = shortcutText().isEmpty() ? 0 : gap + metrics.horizontalAdvance(shortcutText());
    return {2 * sidePadding + metrics.horizontalAdvance(text()) + shortcutWidth, menuRowHeight};
}

void MenuRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void MenuRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void MenuRow::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // A popup that closes takes its rows away without a leave event: the row under the pointer would come back lit.
    setHovered(false);
}

void MenuRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void MenuRow::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    keyboardFocus_ = false;
    update();
}

void MenuRow::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The keyboard's focus shows as the pointer's hover does, as in a menu.
    const bool lit = hovered_ || keyboardFocus_;
    if (lit) painter.fillPath(ContinuousCorners::path(rect(), 6), Theme::accent());
    const QRect text = rect().adjusted(sidePadding, 0, -sidePadding, 0);
    painter.setPen(lit ? QColor(Qt::white) : SystemColors::label());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, this->text());
    if (shortcutText().isEmpty()) return;
    painter.setPen(lit ? SystemColors::withOpacity(Qt::white, 0.85) : SystemColors::secondaryLabel());
    painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter, shortcutText());
}

} // namespace quillmoor
