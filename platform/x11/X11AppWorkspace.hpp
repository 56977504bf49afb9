#pragma once

#include "platform/screen/AppWorkspace.hpp"

#include <memory>

namespace quillmoor {

class Clock;
class X11Connection;
class X11LockerProbe;

/// Running apps from the window manager's client list (EWMH `_NET_CLIENT_LIST`), one per `_NET_WM_PID`,
/// named from their desktop entry (matched by WM_CLASS) or else WM_CLASS itself; installed apps from the XDG
/// desktop entries; activation through `_NET_ACTIVE_WINDOW`. The session is locked when logind says so (its
/// LockedHint) or a screen locker holds the keyboard. Without a window manager the mapped top-level windows
/// stand in for the client list.
class X11AppWorkspace final : public AppWorkspace {
public:
    /// The waits for the window manager run on `clock`.
    X11AppWorkspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock);
    ~X11AppWorkspace() override;

    std::vector<RunningApp> runningApps() override;
    bool activate(const RunningApp& app, std::optional<std::uint32_t> windowID) override;
    std::vector<InstalledApp> installedApps() override;
    std::vector<std::string> applicationFolders() override;
    std::int64_t launch(const InstalledApp& app) override;
    bool isScreenLocked() override;

private:
    struct Atoms;
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<Atoms> atoms_;
    std::unique_ptr<X11LockerProbe> lockerProbe_;
};

} // namespace quillmoor
