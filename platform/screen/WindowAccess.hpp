#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// A top-level window as the window system names it (an X window id); held between a snapshot and a move.
using WindowElement = std::uint32_t;

/// One application and its windows, in the window system's order.
struct ApplicationWindows {
    std::int32_t pid = 0;
    /// The application's name; empty when it has none.
    std::string name;
    /// Whether it is an ordinary application the user works in (not a panel, dock or background helper).
    bool regular = false;
    std::vector<WindowElement> windows;
};

/// Reading and moving other applications' windows. Frames are outer frames (decorations included) in global
/// display coordinates. Calls block on the window system; none throws: failures show as empty answers.
class WindowAccess {
public:
    virtual ~WindowAccess() = default;
    /// Whether this process may read and move other applications' windows.
    virtual bool isTrusted() = 0;
    /// Every running application that has windows, in the order the system lists them.
    virtual std::vector<ApplicationWindows> applications() = 0;
    /// None when the window cannot be read (gone, or not a window).
    virtual std::optional<DisplayRect> frame(WindowElement window) = 0;
    /// Empty when it has none.
    virtual std::string title(WindowElement window) = 0;
    /// Whether the request was accepted.
    virtual bool setSize(WindowElement window, double width, double height) = 0;
    virtual bool setPosition(WindowElement window, double x, double y) = 0;
    /// Whether the process still runs.
    virtual bool isRunning(std::int32_t pid) = 0;
};

} // namespace quillmoor
