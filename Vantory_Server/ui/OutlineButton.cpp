#include "Vantory_Server/ui/OutlineButton.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"

namespace quillmoor {

OutlineButton::OutlineButton(const QString& text, Tint tint, QWidget* parent)
    : OutlineButton(QString(), text, tint, parent) {}

OutlineButton::OutlineButton(const QString& symbol, const QString& text, Tint tint, QWidget* parent)
    : QPushButton(text, parent), symbol_(symbol), tint_(tint) {
    setObjectName(QStringLiteral("outlineButton"));
    setFont(Fonts::system(13, QFont::Medium));
    // A click leaves the keyboard focus where it was, as on the desktop's own bordered buttons.
    setFocusPolicy(Qt::TabFocus);
    setIconSize(QSize(14, 14));
    if (!symbol_.isEmpty()) setIcon(SymbolIcon::make(symbol_, tint_));
    KitStyle::setButtonStyle(this, KitStyle::ButtonStyle::outline);
    KitStyle::setTint(this, tint_);
}

void OutlineButton::setTint(Tint tint) {
    if (tint == tint_) return;
    tint_ = tint;
    if (!symbol_.isEmpty()) setIcon(SymbolIcon::make(symbol_, tint_));
    KitStyle::setTint(this, tint_);
}

} // namespace quillmoor
