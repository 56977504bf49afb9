#pragma once

#include <xcb/xcb.h>

namespace quillmoor {

/// Holds the X server for this connection's requests alone while it lives, so that no other client sees or
/// makes a half-done change of the layout.
class X11ServerGrab {
public:
    explicit X11ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
    ~X11ServerGrab() {
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }
    X11ServerGrab(const X11ServerGrab&) = delete;
    X11ServerGrab& operator=(const X11ServerGrab&) = delete;

private:
    xcb_connection_t* c_;
};

} // namespace quillmoor
