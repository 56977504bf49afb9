#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace quillmoor {

/// The symbol images the windows name ("arrow.clockwise", "qrcode", "laptopcomputer", "AppGlyph"…): artwork
/// of our own in the resources, drawn as templates, that is every opaque part in one colour.
struct SymbolIcon {
    /// Whether artwork exists under `name`.
    static bool exists(const QString& name);
    /// An icon of the symbol in the colour of `tint` at the moment it is drawn, so that it follows a change of
    /// appearance. A name without artwork gives a null icon.
    static QIcon make(const QString& name, Tint tint = Tint::primary);
    /// Draws the symbol in `color`, as large as fits in `rect` and centred there, at the device's resolution.
    /// Draws nothing for a name without artwork.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
};

} // namespace quillmoor
