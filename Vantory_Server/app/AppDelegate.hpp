#pragma once

#include <memory>

namespace quillmoor {

class HostModel;
class HostPermissions;
class MenuBarIcon;
class MenuBarView;
class ReopenChannel;
class SessionBusPresence;
class StandardErrorLog;
class WindowScenes;
class X11Desktop;
class X11Pasteboard;

/// Makes sure that one copy serves per user, creates the one `HostModel` on the real desktop with the windows
/// that show it, and runs the model's orderly stop when the application quits. Made once, on the main thread,
/// after the application.
class AppDelegate {
public:
    /// The single-instance hand-off, before anything of this copy starts (the application object included):
    /// when another copy of the program already serves this user on `bus` (and "QUILLMOOR_SNAPSHOT" is absent
    /// from the environment), says so on standard error, posts the reopen notification and returns true, and
    /// the caller exits with status 0. Without a session bus (`bus` null) a copy anywhere of this user counts.
    static bool handOffToRunningCopy(SessionBusPresence* bus);

    AppDelegate();
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    /// `HostModel::prepareToQuit`, synchronously, while the application quits.
    void applicationWillTerminate();

private:
    std::shared_ptr<X11Desktop> desktop_;
    std::shared_ptr<X11Pasteboard> pasteboard_;
    std::shared_ptr<HostPermissions> permissions_;
    std::unique_ptr<HostModel> model_;
    std::unique_ptr<StandardErrorLog> standardErrorLog_;
    std::unique_ptr<WindowScenes> scenes_;
    std::unique_ptr<MenuBarView> panel_;
    std::unique_ptr<MenuBarIcon> menuBarIcon_;
    std::unique_ptr<ReopenChannel> reopen_;
};

} // namespace quillmoor
