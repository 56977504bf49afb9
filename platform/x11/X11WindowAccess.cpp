#include "platform/x11/X11WindowAccess.hpp"

#include "platform/system/ProcessLiveness.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XTestPresence.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

namespace quillmoor {

namespace {

// _NET_MOVERESIZE_WINDOW's first word: gravity in the low byte, then which fields count, then who asks (2: a
// pager or other tool acting for the user, which window managers obey rather than treat as a client's wish).
// North-west gravity names where the frame's top-left corner goes. Static gravity would name where the client
// area goes, which a window manager works out with the border the client first asked for (toolkit
// applications ask for one pixel) as well as the frame: such a window would move by its border on every move.
constexpr std::uint32_t northWestGravity = 1;
constexpr std::uint32_t useX = 1u << 8, useY = 1u << 9, useWidth = 1u << 10, useHeight = 1u << 11;
constexpr std::uint32_t sourcePager = 2u << 12;

std::int32_t rounded(double value) { return std::int32_t(std::lround(value)); }

} // namespace

X11WindowAccess::X11WindowAccess(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)), hasXTest_(serverHasXTest(connection_->raw())) {
    xcb_connection_t* c = connection_->raw();
    const char* names[] = {"_NET_SUPPORTING_WM_CHECK",
                           "_NET_CLIENT_LIST",
                           "_NET_WM_PID",
                           "_NET_FRAME_EXTENTS",
                           "_NET_MOVERESIZE_WINDOW",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_SKIP_TASKBAR"};
    constexpr std::size_t count = sizeof names / sizeof names[0];
    xcb_intern_atom_cookie_t cookies[count];
    for (std::size_t i = 0; i < count; ++i)
        cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t found[count] = {};
    for (std::size_t i = 0; i < count; ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        found[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    atoms_ = {found[0], found[1], found[2], found[3], found[4],  found[5],
              found[6], found[7], found[8], found[9], found[10], found[11]};
}

bool X11WindowAccess::isTrusted() { return hasXTest_ && !connection_->isBroken(); }

std::vector<std::uint32_t> X11WindowAccess::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::string X11WindowAccess::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8 || reply->type != type) return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {bytes, std::size_t(xcb_get_property_value_length(reply.get()))};
}

bool X11WindowAccess::hasWindowManager() {
    // A window manager names a child window on the root and names it again on itself; a stale root property
    // left by a window manager that has gone names a window that no longer says so.
    const auto fromRoot = cardinals(connection_->root(), atoms_.supportingCheck, XCB_ATOM_WINDOW);
    if (fromRoot.empty()) return false;
    const auto fromChild = cardinals(fromRoot.front(), atoms_.supportingCheck, XCB_ATOM_WINDOW);
    return !fromChild.empty() && fromChild.front() == fromRoot.front();
}

std::vector<xcb_window_t> X11WindowAccess::clientWindows(bool managed) {
    if (managed) return cardinals(connection_->root(), atoms_.clientList, XCB_ATOM_WINDOW);
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies[std::size_t(i)], nullptr));
        // Override-redirect windows are menus and tooltips, never an application's own window.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
            windows.push_back(children[i]);
    }
    return windows;
}

std::string X11WindowAccess::applicationName(xcb_window_t window) {
    // WM_CLASS holds the instance name and then the class name, each ending in a zero byte.
    const std::string both = text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const std::size_t split = both.find('\0');
    if (split == std::string::npos) return {};
    std::string name = both.substr(split + 1);
    if (const std::size_t end = name.find('\0'); end != std::string::npos) name.resize(end);
    return name;
}

bool X11WindowAccess::isRegular(xcb_window_t window) {
    for (std::uint32_t state : cardinals(window, atoms_.state, XCB_ATOM_ATOM))
        if (state == atoms_.skipTaskbar) return false;
    const auto types = cardinals(window, atoms_.windowType, XCB_ATOM_ATOM);
    // The first type is the one the client prefers; a window that names none is an ordinary one.
    return types.empty() || types.front() == atoms_.typeNormal || types.front() == atoms_.typeDialog;
}

std::vector<ApplicationWindows> X11WindowAccess::applications() {
    std::vector<ApplicationWindows> applications;
    for (xcb_window_t window : clientWindows(hasWindowManager())) {
        const auto pids = cardinals(window, atoms_.pid, XCB_ATOM_CARDINAL);
        const std::int32_t pid = pids.empty() ? 0 : std::int32_t(pids.front());
        auto application = std::find_if(applications.begin(), applications.end(),
                                        [pid](const ApplicationWindows& known) { return known.pid == pid; });
        if (application == applications.end()) application = applications.insert(applications.end(), {pid});
        application->windows.push_back(window);
        if (application->name.empty()) application->name = applicationName(window);
        if (!application->regular) application->regular = isRegular(window);
    }
    return applications;
}

std::optional<X11WindowAccess::Placement> X11WindowAccess::placement(xcb_window_t window) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry) return std::nullopt;
    XcbReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, connection_->root(), 0, 0), nullptr));
    if (!origin) return std::nullopt;
    return Placement{origin->dst_x, origin->dst_y, geometry->width, geometry->height, geometry->border_width};
}

X11WindowAccess::Extents X11WindowAccess::extents(xcb_window_t window) {
    const auto values = cardinals(window, atoms_.frameExtents, XCB_ATOM_CARDINAL);
    if (values.size() < 4) return {};
    return {std::int32_t(values[0]), std::int32_t(values[1]), std::int32_t(values[2]), std::int32_t(values[3])};
}

std::optional<DisplayRect> X11WindowAccess::frame(WindowElement window) {
    const std::optional<Placement> inner = placement(window);
    if (!inner) return std::nullopt;
    if (!hasWindowManager()) {
        const double b = inner->border;
        return DisplayRect{inner->x - b, inner->y - b, inner->width + 2 * b, inner->height + 2 * b};
    }
    const Extents e = extents(window);
    return DisplayRect{double(inner->x - e.left), double(inner->y - e.top), double(inner->width + e.left + e.right),
                       double(inner->height + e.top + e.bottom)};
}

std::string X11WindowAccess::title(WindowElement window) {
    std::string name = text(window, atoms_.name, atoms_.utf8);
    if (name.empty()) name = text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return name;
}

bool X11WindowAccess::askWindowManager(xcb_window_t window, std::uint32_t flags, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_.moveResize;
    message.data.data32[0] = northWestGravity | flags | sourcePager;
    message.data.data32[1] = std::uint32_t(x);
    message.data.data32[2] = std::uint32_t(y);
    message.data.data32[3] = std::uint32_t(width);
    message.data.data32[4] = std::uint32_t(height);
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_send_event_checked(c, 0, connection_->root(),
                                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                  reinterpret_cast<const char*>(&message))));
    return !error && !connection_->isBroken();
}

bool X11WindowAccess::configure(xcb_window_t window, std::uint16_t mask, const std::uint32_t* values) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_configure_window_checked(c, window, mask, values)));
    return !error && !connection_->isBroken();
}

bool X11WindowAccess::setSize(WindowElement window, double width, double height) {
    // The message goes to the root window, so it would "succeed" for a window long gone: ask the window first.
    const std::optional<Placement> inner = placement(window);
    if (!inner) return false;
    if (!hasWindowManager()) {
        const std::uint32_t values[] = {std::uint32_t(std::max(1, rounded(width) - 2 * inner->border)),
                                        std::uint32_t(std::max(1, rounded(height) - 2 * inner->border))};
        return configure(window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    }
    // The message sizes the client area; the frame's decorations come on top of it.
    const Extents e = extents(window);
    return askWindowManager(window, useWidth | useHeight, 0, 0, std::max(1, rounded(width) - e.left - e.right),
                            std::max(1, rounded(height) - e.top - e.bottom));
}

bool X11WindowAccess::setPosition(WindowElement window, double x, double y) {
    if (!placement(window)) return false;
    if (!hasWindowManager()) {
        const std::uint32_t values[] = {std::uint32_t(rounded(x)), std::uint32_t(rounded(y))};
        return configure(window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    return askWindowManager(window, useX | useY, rounded(x), rounded(y), 0, 0);
}

bool X11WindowAccess::isRunning(std::int32_t pid) {
    // Clients that name no process share pid 0; their sizes are kept as long as the memory lives.
    if (pid <= 0) return true;
    return ProcessLiveness::runs(pid);
}

} // namespace quillmoor
