#include "Vantory_Server/ui/IconButton.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"

namespace quillmoor {

IconButton::IconButton(const QString& symbol, const QString& toolTip, QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("iconButton"));
    setFont(Fonts::system(14, QFont::Medium));
    setFixedSize(32, 32);
    setIconSize(QSize(16, 16));
    setIcon(SymbolIcon::make(symbol));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setFocusPolicy(Qt::TabFocus);
    KitStyle::setButtonStyle(this, KitStyle::ButtonStyle::icon);
}

} // namespace quillmoor
