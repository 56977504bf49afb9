#include "Vantory_Server/ui/Tint.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"

namespace quillmoor {

QColor tintColor(Tint tint) {
    switch (tint) {
    case Tint::primary: return SystemColors::label();
    case Tint::secondary: return SystemColors::secondaryLabel();
    case Tint::accent: return Theme::accent();
    case Tint::positive: return Theme::positive();
    case Tint::negative: return Theme::negative();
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
    }
    return QStringLiteral("primary");
}

} // namespace quillmoor
