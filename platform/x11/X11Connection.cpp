#include "platform/x11/X11Connection.hpp"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

namespace quillmoor {

namespace {

constexpr const char* domain = "X11";

std::string connectionErrorText(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return "connection to the X server failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen on the display";
    default: return "connection closed";
    }
}

const xcb_query_extension_reply_t* requireExtension(xcb_connection_t* connection, xcb_extension_t* extension,
                                                    const char* name) {
    const auto* reply = xcb_get_extension_data(connection, extension);
    if (!reply || !reply->present) throw PlatformError(domain, 0, std::string("the X server lacks ") + name);
    return reply;
}

} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    std::shared_ptr<X11Connection> self(new X11Connection());
    int screenNumber = 0;
    self->connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (int error = xcb_connection_has_error(self->connection_))
        throw PlatformError(domain, error, connectionErrorText(error));
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(self->connection_));
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) throw PlatformError(domain, XCB_CONN_CLOSED_INVALID_SCREEN, connectionErrorText(XCB_CONN_CLOSED_INVALID_SCREEN));
    self->root_ = iterator.data->root;
    self->queryExtensions();
    self->startEventThread();
    return self;
}

void X11Connection::queryExtensions() {
    requireExtension(connection_, &xcb_shm_id, "MIT-SHM");
    xfixesEventBase_ = requireExtension(connection_, &xcb_xfixes_id, "XFIXES")->first_event;
    requireExtension(connection_, &xcb_damage_id, "DAMAGE");
    randrEventBase_ = requireExtension(connection_, &xcb_randr_id, "RANDR")->first_event;
    // XFIXES and DAMAGE answer nothing until the client has announced the version it speaks.
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 6, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    XcbReply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    if (!xfixes || !damage || !randr) throw PlatformError(domain, connectionError(), "extension version query failed");
}

void X11Connection::startEventThread() {
    // An unmapped window of our own: a client message sent to it wakes the event thread when we close.
    wakeWindow_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, 0, wakeWindow_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(connection_);
    eventThread_ = std::thread([this] { readEvents(); });
}

X11Connection::~X11Connection() {
    if (eventThread_.joinable()) {
        stopping_ = true;
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = wakeWindow_;
        xcb_send_event(connection_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(connection_);
        eventThread_.join();
    }
    if (connection_) xcb_disconnect(connection_);
}

void X11Connection::readEvents() {
    while (true) {
        XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(connection_));
        if (!event) {
            dispatch(nullptr);
            return;
        }
        if (stopping_) return;
        dispatch(event.get());
    }
}

void X11Connection::dispatch(const xcb_generic_event_t* event) {
    std::lock_guard lock(listenersMutex_);
    for (auto& [id, listener] : listeners_) listener(event);
}

bool X11Connection::isBroken() const { return xcb_connection_has_error(connection_) != 0; }

int X11Connection::connectionError() const { return xcb_connection_has_error(connection_); }

std::uint64_t X11Connection::addListener(Listener listener) {
    std::lock_guard lock(listenersMutex_);
    const std::uint64_t id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void X11Connection::removeListener(std::uint64_t id) {
    std::lock_guard lock(listenersMutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

PlatformError X11Connection::requestError(const std::string& what, const xcb_generic_error_t* error) const {
    if (error) return PlatformError(domain, error->error_code, what + ": X error " + std::to_string(error->error_code));
    const int code = connectionError();
    return PlatformError(domain, code, what + ": " + connectionErrorText(code));
}

} // namespace quillmoor
