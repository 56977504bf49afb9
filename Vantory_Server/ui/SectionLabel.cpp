#include "Vantory_Server/ui/SectionLabel.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"

namespace quillmoor {

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text.toUpper(), parent) {
    setObjectName(QStringLiteral("sectionLabel"));
    QFont font = Fonts::system(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(font);
    KitStyle::setTint(this, Tint::secondary);
}

} // namespace quillmoor
