#pragma once

class QWidget;

namespace quillmoor {

/// The application as a screen reader walks it: its windows are the application's children. Qt leaves every
/// popup window out of that list, so a panel shown as a popup (the tray's) could be reached by no walk, and its
/// controls would be found only as the focus passes them. A popup listed here is one of the application's
/// windows while it is shown, with the role of a window and its accessible name.
class AccessibleApplication {
public:
    /// Makes the application's accessible element this one; call once the application exists, before anything
    /// asks for its windows.
    static void install();

    /// Lists `popup` among the application's windows while it is shown, for as long as it lives.
    static void listPopup(QWidget& popup);
};

} // namespace quillmoor
