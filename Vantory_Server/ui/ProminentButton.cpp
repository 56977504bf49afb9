#include "Vantory_Server/ui/ProminentButton.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"

namespace quillmoor {

ProminentButton::ProminentButton(const QString& text, Tint tint, QWidget* parent) : QPushButton(text, parent) {
    setObjectName(QStringLiteral("prominentButton"));
    setFont(Fonts::system(13, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    KitStyle::setButtonStyle(this, KitStyle::ButtonStyle::prominent);
    KitStyle::setTint(this, tint);
}

} // namespace quillmoor
