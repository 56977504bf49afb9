#include "platform/x11/X11ScreenResize.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/randr.h>

#include <algorithm>

namespace quillmoor {

bool resizeScreenKeepingResolution(X11Connection& connection, std::uint16_t width, std::uint16_t height) {
    xcb_connection_t* c = connection.raw();
    const xcb_screen_t* screen = nullptr;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (it.data->root == connection.root()) screen = it.data;
    const double mmPerPixelX =
        screen && screen->width_in_pixels ? double(screen->width_in_millimeters) / screen->width_in_pixels : 25.4 / 96;
    const double mmPerPixelY = screen && screen->height_in_pixels
                                   ? double(screen->height_in_millimeters) / screen->height_in_pixels
                                   : 25.4 / 96;
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_randr_set_screen_size_checked(c, connection.root(), width, height,
                                             std::uint32_t(std::max(1.0, width * mmPerPixelX)),
                                             std::uint32_t(std::max(1.0, height * mmPerPixelY)))));
    return !error && !connection.isBroken();
}

} // namespace quillmoor
