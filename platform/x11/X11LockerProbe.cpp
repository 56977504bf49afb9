#include "platform/x11/X11LockerProbe.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/randr.h>

#include <string_view>
#include <thread>
#include <vector>

namespace quillmoor {
namespace {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool covers(const Area& other) const {
        return x <= other.x && y <= other.y && x + width >= other.x + other.width &&
               y + height >= other.y + other.height;
    }
};

// The monitors the screen shows, or the whole root window when RandR names none.
std::vector<Area> monitorAreas(xcb_connection_t* c, xcb_window_t root) {
    std::vector<Area> areas;
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it))
            areas.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    if (areas.empty()) {
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
        if (geometry) areas.push_back({0, 0, geometry->width, geometry->height});
    }
    return areas;
}

xcb_atom_t atomNamed(xcb_connection_t* c, std::string_view name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Toolkits name what their override-redirect windows are (EWMH's _NET_WM_WINDOW_TYPE): an open menu says so.
bool isMenu(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t typeAtom = atomNamed(c, "_NET_WM_WINDOW_TYPE");
    if (typeAtom == XCB_ATOM_NONE) return false;
    XcbReply<xcb_get_property_reply_t> type(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, typeAtom, XCB_ATOM_ATOM, 0, 16), nullptr));
    if (!type || type->format != 32) return false;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
    const int count = xcb_get_property_value_length(type.get()) / 4;
    for (const std::string_view menu : {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                        "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_COMBO"}) {
        const xcb_atom_t atom = atomNamed(c, menu);
        for (int i = 0; i < count; ++i)
            if (atom != XCB_ATOM_NONE && types[i] == atom) return true;
    }
    return false;
}

} // namespace

X11LockerProbe::X11LockerProbe(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

// Calls come from several agents at once; the grab's first sighting is shared between them.
bool X11LockerProbe::lockerHoldsKeyboard() {
    std::lock_guard guard(lock_);
    if (!keyboardGrabbedElsewhere()) {
        grabSeenSince_.reset();
        return false;
    }
    switch (windowOnTop()) {
    case TopWindow::coversMonitor: return true;
    case TopWindow::menu: return false;
    case TopWindow::other: break;
    }
    return grabLastsAMoment();
}

bool X11LockerProbe::grabLastsAMoment() {
    const auto now = std::chrono::steady_clock::now();
    if (!grabSeenSince_) grabSeenSince_ = now;
    const auto lasted = now - *grabSeenSince_;
    if (lasted >= grabMoment) return true;
    std::this_thread::sleep_for(grabMoment - lasted);
    if (keyboardGrabbedElsewhere()) return true;
    grabSeenSince_.reset();
    return false;
}

X11LockerProbe::TopWindow X11LockerProbe::windowOnTop() {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr));
    if (!tree) return TopWindow::other;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Children come bottom first: the topmost window shown is the last viewable one.
    for (int i = xcb_query_tree_children_length(tree.get()); i-- > 0;) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (!attributes->override_redirect) return TopWindow::other;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
        if (!geometry) return TopWindow::other;
        const Area window{geometry->x, geometry->y, geometry->width, geometry->height};
        for (const Area& monitor : monitorAreas(c, connection_->root()))
            if (window.covers(monitor)) return TopWindow::coversMonitor;
        return isMenu(c, children[i]) ? TopWindow::menu : TopWindow::other;
    }
    return TopWindow::other;
}

bool X11LockerProbe::keyboardGrabbedElsewhere() {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_grab_keyboard_reply_t> grab(xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 0, connection_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    if (!grab) return false;
    if (grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    return grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED || grab->status == XCB_GRAB_STATUS_FROZEN;
}

} // namespace quillmoor
