#pragma once

#include <QColor>
#include <QString>

namespace quillmoor {

/// The colours that texts, dots and buttons take, by meaning. A tint is resolved when it is drawn, so the
/// ones taken from the desktop follow a change of appearance. `alert` is red text where no colour is
/// prescribed (a failure to say, a choice that cannot be undone): `negative` on a light palette, a lighter red
/// on a dark one, where `negative` has too little contrast to be read.
enum class Tint { primary, secondary, accent, positive, negative, alert };

/// The colour of `tint` now: the label colours from the palette, the others from `Theme`.
QColor tintColor(Tint tint);
/// "primary", "secondary", "accent", "positive", "negative" or "alert": the tint's name in the style sheet.
QString tintName(Tint tint);

} // namespace quillmoor
