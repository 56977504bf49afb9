#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillmoor::testing {

/// An ordinary application window on a private X server, made on its own connection and handed to the window
/// manager: it names a process (_NET_WM_PID), an application (WM_CLASS) and a title, and asks for its place.
class ManagedWindow {
public:
    struct Options {
        int x = 0, y = 0, width = 400, height = 300;
        /// The process it says it belongs to; none leaves _NET_WM_PID unset.
        std::optional<pid_t> pid;
        std::string appClass = "Sample";
        std::string title = "sample window";
        /// A _NET_WM_WINDOW_TYPE atom name ("_NET_WM_WINDOW_TYPE_DOCK"...); empty sets none.
        std::string type;
        bool skipTaskbar = false;
        /// The border it asks for: toolkit applications such as xterm and xlogo ask for one pixel.
        int borderWidth = 0;
    };

    ManagedWindow(const std::string& displayName, const Options& options);
    ~ManagedWindow();
    ManagedWindow(const ManagedWindow&) = delete;
    ManagedWindow& operator=(const ManagedWindow&) = delete;

    xcb_window_t id() const { return window_; }
    /// Whether the window manager has said how large its frame around the window is (_NET_FRAME_EXTENTS).
    bool framed();
    /// Whether the window manager has framed the window and lists it among those it manages (_NET_CLIENT_LIST),
    /// so that whoever looks for the desktop's windows finds it. It frames and places a window before it lists it.
    bool managed();
    /// Resizes the client area and waits until the server has done it.
    void resize(int width, int height);

private:
    xcb_atom_t atom(const std::string& name);

    xcb_connection_t* connection_;
    xcb_window_t window_;
};

/// A window manager (openbox) on a private X server, stopped by its pid when this object goes.
class WindowManager {
public:
    /// Throws std::runtime_error when it does not manage windows within the tests' patience.
    explicit WindowManager(const std::string& displayName);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    /// Whether a window of process `pid` (_NET_WM_PID) is managed and active within the tests' patience.
    [[nodiscard]] bool activatesWindowOf(pid_t pid);

private:
    std::string displayName_;
    pid_t pid_ = -1;
};

/// A process that only sleeps, to own test windows: alive until `end()` or destruction.
class Sleeper {
public:
    Sleeper();
    ~Sleeper();
    pid_t pid() const { return pid_; }
    /// Ends the process and reaps it.
    void end();

private:
    pid_t pid_ = -1;
};

} // namespace quillmoor::testing
