#pragma once

#include <QColor>

namespace quillmoor {

/// The desktop's own colours that the windows name besides `Theme`, read from the application palette at each
/// call. The label and separator colours are the text colour at fixed opacities, so they read as grey on a light
/// palette and on a dark one alike.
struct SystemColors {
    /// The text colour of windows.
    static QColor label();
    /// The hierarchical secondary style: captions, counts, explanations.
    static QColor secondaryLabel();
    /// The faint fill behind device icons.
    static QColor quaternaryLabel();
    /// Divider lines and the outline of buttons.
    static QColor separator();
    /// The fill of controls and cards.
    static QColor controlBackground();
    /// The background of windows.
    static QColor windowBackground();
    /// The background of text areas: the pairing page and the activity log.
    static QColor textBackground();

    static QColor withOpacity(QColor color, qreal opacity);
};

} // namespace quillmoor
