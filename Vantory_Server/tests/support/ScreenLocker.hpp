#pragma once

// A screen locker as lockers on X are made: a client of its own that holds the keyboard until this object
// goes, covering the screen with a window the window manager leaves alone, or (as some lockers do) showing
// nothing at all.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmoor::testing {

class ScreenLocker {
public:
    enum class Shows { coveringWindow, nothing };

    explicit ScreenLocker(const std::string& displayName, Shows shows = Shows::coveringWindow)
        : connection_(xcb_connect(displayName.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_window_t window = screen->root;
        if (shows == Shows::coveringWindow) {
            window = xcb_generate_id(connection_);
            const std::uint32_t values[] = {screen->black_pixel, 1};
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                              screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(connection_, window);
        }
        // The grab is granted once the window is viewable.
        for (int attempt = 0; attempt < 1000 && !holding_; ++attempt) {
            auto* grab = xcb_grab_keyboard_reply(
                connection_,
                xcb_grab_keyboard(connection_, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr);
            holding_ = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(grab);
            if (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ScreenLocker() { xcb_disconnect(connection_); }
    ScreenLocker(const ScreenLocker&) = delete;
    ScreenLocker& operator=(const ScreenLocker&) = delete;

    bool holdsKeyboard() const { return holding_; }

private:
    xcb_connection_t* connection_;
    bool holding_ = false;
};

} // namespace quillmoor::testing
