#include "platform/x11/XTestPresence.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/xtest.h>

namespace quillmoor {

bool serverHasXTest(xcb_connection_t* connection) {
    if (xcb_connection_has_error(connection)) return false;
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (!extension || !extension->present) return false;
    // Present in the list is not enough: a server may announce it and still refuse its requests.
    XcbReply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), nullptr));
    return version != nullptr;
}

} // namespace quillmoor
