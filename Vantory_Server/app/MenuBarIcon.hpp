#pragma once

#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace quillmoor {

/// The program's icon in the desktop's tray, "MenuBarIcon": a click opens the panel as a frameless popup
/// under the icon (above it when the tray is at the bottom of the screen), and a click outside closes it.
class MenuBarIcon {
public:
    MenuBarIcon();
    MenuBarIcon(const MenuBarIcon&) = delete;
    MenuBarIcon& operator=(const MenuBarIcon&) = delete;

    /// The artwork, drawn for the tray's sizes.
    static QIcon image();

    /// The panel the icon opens; it becomes a popup window, which a screen reader finds among the application's
    /// windows while it shows. It must outlive the icon or be deleted by Qt.
    void setPanel(QWidget* panel);

    /// Opens the panel at the icon, or closes it when it is open.
    void togglePanel();

    QSystemTrayIcon& trayIcon() { return tray_; }

private:
    QSystemTrayIcon tray_;
    QPointer<QWidget> panel_;
};

} // namespace quillmoor
