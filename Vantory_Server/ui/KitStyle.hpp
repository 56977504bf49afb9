#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QString>

class QApplication;
class QWidget;

namespace quillmoor {

/// The application style sheet: the colours of tinted texts and the outline, icon and prominent button
/// styles. Its colours are resolved from the current palette, so `install` rebuilds it whenever the desktop's
/// palette changes.
struct KitStyle {
    /// The button styles, named by a widget's "kitButton" property.
    static constexpr const char* buttonProperty = "kitButton";
    /// A widget's tint, named by its "tint" property.
    static constexpr const char* tintProperty = "tint";

    /// The sheet for the current application palette.
    static QString styleSheet();
    /// Sets the sheet on the application and keeps it in step with the palette from now on.
    static void install(QApplication& application);
    /// Gives `widget` the text (or, for a styled button, the label) colour of `tint`.
    static void setTint(QWidget* widget, Tint tint);
    /// Gives `widget` a button style: "outline", "icon" or "prominent".
    static void setButtonStyle(QWidget* widget, const char* style);
};

} // namespace quillmoor
