#pragma once

#include <memory>

namespace quillmoor {

class AgentService;
class MenuBarIcon;
class X11Desktop;

/// Makes sure that one copy serves per user, composes the services on the real desktop, and stops them in
/// order when the application quits. Made once, on the main thread, after the application object.
class AppDelegate {
public:
    /// The single-instance hand-off, before anything of this copy starts: when another copy of the program
    /// already serves this user (and "QUILLMOOR_SNAPSHOT" is absent from the environment), posts the reopen
    /// notification and returns true, and the caller exits with status 0.
    static bool handOffToRunningCopy();

    AppDelegate();
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    /// The orderly stop, synchronously, while the application quits: the agent socket is removed, the agents'
    /// sessions end and their display is given back before the process exits.
    void applicationWillTerminate();

private:
    std::shared_ptr<X11Desktop> desktop_;
    std::shared_ptr<AgentService> agentService_;
    std::unique_ptr<MenuBarIcon> menuBarIcon_;
};

} // namespace quillmoor
