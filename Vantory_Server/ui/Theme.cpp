#include "Vantory_Server/ui/Theme.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"

namespace quillmoor {

QColor Theme::accent() {
    static const QColor colour = QColor::fromRgbF(0.16f, 0.36f, 0.85f);
    return colour;
}

QColor Theme::accentWash() { return SystemColors::withOpacity(accent(), 0.1); }

QColor Theme::positive() {
    static const QColor colour = QColor::fromRgbF(0.12f, 0.55f, 0.30f);
    return colour;
}

QColor Theme::negative() {
    static const QColor colour = QColor::fromRgbF(0.75f, 0.16f, 0.13f);
    return colour;
}

QColor Theme::cardFill() { return SystemColors::controlBackground(); }

QColor Theme::windowFill() { return SystemColors::windowBackground(); }

QColor Theme::cardStroke() { return SystemColors::withOpacity(SystemColors::separator(), 0.6); }

} // namespace quillmoor
