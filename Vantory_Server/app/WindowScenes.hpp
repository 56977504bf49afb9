#pragma once

#include "Vantory_Server/ui/Sidebar.hpp"

#include <QPointer>

#include <functional>

class QWidget;

namespace quillmoor {

class ActivityWindow;
class HostModel;
class MainWindow;
class SettingsView;

/// The program's windows beside the tray's panel: the main window "Vantory Server", the Activity window and
/// the settings window. None opens by itself; each is made when it is opened, brought forward when it is
/// opened again, and dropped when it is closed, so that a closed window comes back as new.
///
/// The application's commands, which a Mac keeps in its menu bar, are the windows' shortcuts here: "Activity"
/// (Ctrl+Alt+L), "Settings…" (Ctrl+,) and "Quit Vantory Server" (Ctrl+Q); the main window also lists them on a
/// right click. Made and used on the main thread.
class WindowScenes {
public:
    static constexpr QSize activityDefaultSize{760, 420};

    /// `quit` asks the application to quit through its orderly stop.
    WindowScenes(HostModel& model, PermissionRequests permissions, std::function<void()> quit);
    ~WindowScenes();
    WindowScenes(const WindowScenes&) = delete;
    WindowScenes& operator=(const WindowScenes&) = delete;

    void openMainWindow();
    void openActivity();
    /// Opens the settings window; made anew, it opens over `from`, the window the person opened it from, or in
    /// the middle of the screen without one. Brought forward, it stays where the person left it.
    void openSettings(const QWidget* from = nullptr);

private:
    /// Gives a new window the commands and lets closing it delete it.
    void prepare(QWidget& window);
    /// Places a new `window` where the person looks: over `from`, within the screen.
    static void placeOver(QWidget& window, const QWidget* from);

    HostModel& model_;
    PermissionRequests permissions_;
    std::function<void()> quit_;
    QPointer<MainWindow> main_;
    QPointer<ActivityWindow> activity_;
    QPointer<SettingsView> settings_;
};

} // namespace quillmoor
