#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// Whether an application shows itself to the person: `regular` apps have ordinary windows, `accessory` ones
/// only panels, docks or windows kept off the task bar, `prohibited` ones nothing at all.
enum class ActivationPolicy { regular, accessory, prohibited };

struct AppWindow {
    std::uint32_t windowID = 0;
    /// Empty when the window has no title.
    std::string title;
};

/// One running application: the top-level windows of one process.
struct RunningApp {
    std::int64_t pid = 0;
    /// The name people know it by; empty when it has none.
    std::string name;
    /// The desktop-entry id ("org.gnome.TextEditor"), standing in for a bundle identifier.
    std::optional<std::string> bundleID;
    ActivationPolicy policy = ActivationPolicy::regular;
    bool active = false;
    bool hidden = false;
    std::vector<AppWindow> windows;
};

/// An application that can be started: one desktop entry.
struct InstalledApp {
    /// The desktop-entry id, the file name without ".desktop".
    std::string id;
    std::string fileName;
    std::string name;
    std::string path;
};

/// The running applications and their windows, the installed ones, and the session's lock state.
class AppWorkspace {
public:
    virtual ~AppWorkspace() = default;
    /// In the window system's order.
    virtual std::vector<RunningApp> runningApps() = 0;
    /// Brings the app to the front: the given window, else its most recent one. False when nothing could be.
    virtual bool activate(const RunningApp& app, std::optional<std::uint32_t> windowID) = 0;
    /// Every installed application, folder by folder in the order they are searched, each folder's entries in
    /// its listing order; an entry hidden by an earlier folder's entry of the same id is left out.
    virtual std::vector<InstalledApp> installedApps() = 0;
    /// The folders `installedApps` searches, for messages.
    virtual std::vector<std::string> applicationFolders() = 0;
    /// Starts the app detached and returns its process id. Throws std::runtime_error with the reason.
    virtual std::int64_t launch(const InstalledApp& app) = 0;
    /// Whether the session is locked, so nobody but the person may use it; a blank screen saver is no lock.
    virtual bool isScreenLocked() = 0;
};

} // namespace quillmoor
