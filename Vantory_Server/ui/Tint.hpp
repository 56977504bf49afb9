#pragma once

#include <QColor>
#include <QString>

namespace quillmoor {

/// The colours that texts, dots and buttons take, by meaning. A tint is resolved when it is drawn, so the
/// ones taken from the desktop follow a change of appearance.
enum class Tint { primary, secondary, accent, positive, negative };

/// The colour of `tint` now: the label colours from the palette, the others from `Theme`.
QColor tintColor(Tint tint);
/// "primary", "secondary", "accent", "positive" or "negative": the tint's name in the style sheet.
QString tintName(Tint tint);

} // namespace quillmoor
