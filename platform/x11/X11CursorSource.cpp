#include "platform/x11/X11CursorSource.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/xfixes.h>

namespace quillmoor {

X11CursorSource::X11CursorSource(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    const std::uint8_t notify = connection_->xfixesEventBase() + XCB_XFIXES_CURSOR_NOTIFY;
    listener_ = connection_->addListener([this, notify](const xcb_generic_event_t* event) {
        if (event && (event->response_type & 0x7F) == notify)
            serial_ = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(event)->cursor_serial;
    });
    xcb_connection_t* c = connection_->raw();
    // Listen first, then read the current serial: a change in between is then seen by one or the other.
    xcb_xfixes_select_cursor_input(c, connection_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    std::uint32_t unset = 0;
    if (image) serial_.compare_exchange_strong(unset, image->cursor_serial);
}

X11CursorSource::~X11CursorSource() { connection_->removeListener(listener_); }

std::optional<PointerLocation> X11CursorSource::pointerLocation() {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (!reply) return std::nullopt;
    return PointerLocation{double(reply->root_x), double(reply->root_y)};
}

std::optional<std::uint32_t> X11CursorSource::cursorSeed() { return serial_.load(); }

std::optional<CursorImage> X11CursorSource::currentCursorImage() {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) return std::nullopt;
    CursorImage image;
    image.width = reply->width;
    image.height = reply->height;
    image.hotX = reply->xhot;
    image.hotY = reply->yhot;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    if (count != image.width * image.height) return std::nullopt;
    image.argb.assign(pixels, pixels + count);
    return image;
}

} // namespace quillmoor
