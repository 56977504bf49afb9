#include "platform/x11/X11DisplayList.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/randr.h>

namespace quillmoor {

X11DisplayList::X11DisplayList(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {
    const std::uint8_t base = connection_->randrEventBase();
    listener_ = connection_->addListener([this, base](const xcb_generic_event_t* event) {
        const int type = event ? (event->response_type & 0x7F) : -1;
        if (type == -1 || type == base + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == base + XCB_RANDR_NOTIFY)
            invalidate();
    });
}

void X11DisplayList::invalidate() {
    std::lock_guard lock(mutex_);
    cached_.reset();
    ++generation_;
}

X11DisplayList::~X11DisplayList() { connection_->removeListener(listener_); }

X11DisplayList::Snapshot X11DisplayList::snapshot() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (cached_) return *cached_;
        generation = generation_;
    }
    Snapshot fresh = read();
    std::lock_guard lock(mutex_);
    // A change reported while we were reading makes this answer already old: use it once, keep nothing.
    if (generation == generation_) cached_ = fresh;
    return fresh;
}

X11DisplayList::Snapshot X11DisplayList::read() {
    xcb_connection_t* c = connection_->raw();
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection_->root()), &error));
    XcbReply<xcb_generic_error_t> heldError(error);
    if (!resources) throw connection_->requestError("screen resources", error);
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, connection_->root()), nullptr));
    XcbReply<xcb_get_geometry_reply_t> screen(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_->root()), nullptr));

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_timestamp_t stamp = resources->config_timestamp;
    Snapshot snapshot;
    snapshot.primary = primary ? primary->output : 0;
    if (screen) snapshot.screen = {double(screen->width), double(screen->height)};
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(
            xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], stamp), nullptr));
        if (!output || output->crtc == XCB_NONE) continue;
        XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, output->crtc, stamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
        DisplayInfo info;
        info.displayID = outputs[i];
        info.bounds = {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
        // X has no backing scale: a point is a pixel.
        info.mode = DisplayMode{crtc->width, crtc->width};
        snapshot.displays.push_back(info);
    }
    if (connection_->isBroken()) throw connection_->requestError("display list", nullptr);
    return snapshot;
}

std::vector<DisplayInfo> X11DisplayList::displays() { return snapshot().displays; }

std::optional<DisplayRect> X11DisplayList::bounds(std::uint32_t displayID) {
    for (const DisplayInfo& info : snapshot().displays)
        if (info.displayID == displayID) return info.bounds;
    return std::nullopt;
}

std::optional<std::uint32_t> X11DisplayList::mainDisplayID() {
    const Snapshot current = snapshot();
    for (const DisplayInfo& info : current.displays)
        if (info.displayID == current.primary) return info.displayID;
    for (const DisplayInfo& info : current.displays)
        if (info.bounds.x == 0 && info.bounds.y == 0) return info.displayID;
    if (!current.displays.empty()) return current.displays.front().displayID;
    return std::nullopt;
}

std::optional<DisplaySize> X11DisplayList::desktopSize() { return snapshot().screen; }

} // namespace quillmoor
