#include "Vantory_Server/ui/Fonts.hpp"

#include <QApplication>
#include <QFontDatabase>

namespace quillmoor {
namespace {

QFont sized(QFont font, int points, QFont::Weight weight) {
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

} // namespace

QFont Fonts::system(int points, QFont::Weight weight) { return sized(QApplication::font(), points, weight); }

QFont Fonts::monospaced(int points, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}

} // namespace quillmoor
