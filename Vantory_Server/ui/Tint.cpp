#include "Vantory_Server/ui/Tint.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"

namespace quillmoor {

namespace {

QColor alertColor() {
    if (SystemColors::windowBackground().lightnessF() >= 0.5) return Theme::negative();
    // About 6:1 against a dark window, where the negative colour reaches some 2.5:1.
    static const QColor lighter = QColor::fromRgbF(1.0f, 0.45f, 0.41f);
    return lighter;
}

} // namespace

QColor tintColor(Tint tint) {
    switch (tint) {
    case Tint::primary: return SystemColors::label();
    case Tint::secondary: return SystemColors::secondaryLabel();
    case Tint::accent: return Theme::accent();
    case Tint::positive: return Theme::positive();
    case Tint::negative: return Theme::negative();
    case Tint::alert: return alertColor();
    }
    return SystemColors::label();
}

QString tintName(Tint tint) {
    switch (tint) {
    case Tint::primary: return QStringLiteral("primary");
    case Tint::secondary: return QStringLiteral("secondary");
    case Tint::accent: return QStringLiteral("accent");
    case Tint::positive: return QStringLiteral("positive");
    case Tint::negative: return QStringLiteral("negative");
    case Tint::alert: return QStringLiteral("alert");
    }
    return QStringLiteral("primary");
}

} // namespace quillmoor
