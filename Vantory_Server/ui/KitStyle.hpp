#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QString>

class QApplication;
class QWidget;

namespace quillmoor {

/// The application style sheet: the colours of tinted texts and the outline, icon and prominent button
/// styles, which it finds by the widgets' "tint" and "kitButton" properties. Its colours are resolved from the
/// current palette, so `install` rebuilds it whenever the desktop's palette changes.
struct KitStyle {
    enum class ButtonStyle { outline, icon, prominent };

    /// The sheet for the current application palette.
    static QString styleSheet();
    /// Sets the sheet on the application and keeps it in step with the palette from now on.
    static void install(QApplication& application);
    /// Gives `widget` the text (or, for a styled button, the label; for a menu, its items) colour of `tint`.
    static void setTint(QWidget* widget, Tint tint);
    /// Gives the button `widget` one of the kit's styles.
    static void setButtonStyle(QWidget* widget, ButtonStyle style);
};

} // namespace quillmoor
