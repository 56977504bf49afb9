#pragma once

#include <QColor>

namespace quillmoor {

/// The palette every window of the host draws with. The three fixed colours are the brand's; the three
/// system ones are read from the application palette at each call, so light and dark follow the desktop.
struct Theme {
    /// Session-card symbols, the hovered menu row, the tint of "Allow" buttons.
    static QColor accent();
    /// `accent` at opacity 0.1: the background of session cards.
    static QColor accentWash();
    /// The running status, the tint of the server switches, the "Allowed" mark.
    static QColor positive();
    /// The failed status, the tint of "End" buttons.
    static QColor negative();
    /// The fill of cards and of both button styles.
    static QColor cardFill();
    /// The background of the main window's sidebar.
    static QColor windowFill();
    /// The outline of cards: the separator colour at opacity 0.6.
    static QColor cardStroke();
};

} // namespace quillmoor
