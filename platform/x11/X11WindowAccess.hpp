#pragma once

#include "platform/screen/WindowAccess.hpp"

#include <xcb/xcb.h>

#include <memory>

namespace quillmoor {

class X11Connection;

/// Other applications' windows over EWMH and ICCCM: the window manager's client list grouped by _NET_WM_PID
/// (pid 0 for clients that do not name their process), outer frames from the client area and
/// _NET_FRAME_EXTENTS, and moves asked of the window manager with _NET_MOVERESIZE_WINDOW. Without a window
/// manager the top-level mapped windows stand in for the client list and moves configure them directly.
class X11WindowAccess final : public WindowAccess {
public:
    explicit X11WindowAccess(std::shared_ptr<X11Connection> connection);

    /// Trusted as input is permitted (XTest present), so that takeover and input agree, while the
    /// connection holds.
    bool isTrusted() override;
    std::vector<ApplicationWindows> applications() override;
    std::optional<DisplayRect> frame(WindowElement window) override;
    std::string title(WindowElement window) override;
    bool setSize(WindowElement window, double width, double height) override;
    bool setPosition(WindowElement window, double x, double y) override;
    bool isRunning(std::int32_t pid) override;

private:
    struct Atoms {
        xcb_atom_t supportingCheck, clientList, pid, frameExtents, moveResize, name, utf8, windowType, typeNormal,
            typeDialog, state, skipTaskbar;
    };
    struct Extents {
        std::int32_t left = 0, right = 0, top = 0, bottom = 0;
    };
    struct Placement {
        std::int32_t x = 0, y = 0, width = 0, height = 0, border = 0;
    };

    bool hasWindowManager();
    std::vector<xcb_window_t> clientWindows(bool managed);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::string text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::string applicationName(xcb_window_t window);
    bool isRegular(xcb_window_t window);
    std::optional<Placement> placement(xcb_window_t window);
    Extents extents(xcb_window_t window);
    bool askWindowManager(xcb_window_t window, std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height);
    bool configure(xcb_window_t window, std::uint16_t mask, const std::uint32_t* values);

    std::shared_ptr<X11Connection> connection_;
    bool hasXTest_ = false;
    Atoms atoms_{};
};

} // namespace quillmoor
