#include "platform/x11/X11DesktopAccessCheck.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XTestPresence.hpp"

#include <memory>

namespace quillmoor {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ShortConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

/// A connection to `displayName`, or null when the display does not open (no `$DISPLAY`, no server, refused
/// authorisation). `screen` receives the default screen's number.
ShortConnection connect(const std::string& displayName, int& screen) {
    ShortConnection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen));
    if (xcb_connection_has_error(connection.get())) return nullptr;
    return connection;
}

xcb_window_t rootOf(xcb_connection_t* connection, int screen) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0 && i < screen; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_NONE);
}

} // namespace

X11DesktopAccessCheck::X11DesktopAccessCheck(std::string displayName) : displayName_(std::move(displayName)) {}

bool X11DesktopAccessCheck::canReadScreen() {
    int screen = 0;
    const ShortConnection connection = connect(displayName_, screen);
    if (!connection) return false;
    const xcb_window_t root = rootOf(connection.get(), screen);
    if (root == XCB_NONE) return false;
    XcbReply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
        connection.get(), xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u), nullptr));
    return pixel != nullptr;
}

bool X11DesktopAccessCheck::canPostInput() {
    int screen = 0;
    const ShortConnection connection = connect(displayName_, screen);
    return connection && serverHasXTest(connection.get());
}

} // namespace quillmoor
