#include "platform/clipboard_qt/tests/XcbSelectionOwner.hpp"

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quillmoor::testing {

XcbSelectionOwner::XcbSelectionOwner(const std::string& display, std::map<std::string, std::string> targets) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot open display " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    for (auto& [name, data] : targets) data_[atom(name)] = std::move(data);
    xcb_set_selection_owner(connection_, window_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(connection_);
    thread_ = std::thread([this] { serve(); });
}

XcbSelectionOwner::~XcbSelectionOwner() {
    stopping_ = true;
    thread_.join();
    xcb_disconnect(connection_);
}

std::uint32_t XcbSelectionOwner::atom(const std::string& name) {
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) throw std::runtime_error("cannot intern " + name);
    return reply->atom;
}

void XcbSelectionOwner::serve() {
    const std::uint32_t targets = atom("TARGETS");
    pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (!stopping_) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(connection_), &std::free);
        if (!event) {
            ::poll(&watched, 1, 10);
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) continue;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
        const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = XCB_NONE;
        if (request->target == targets) {
            std::vector<xcb_atom_t> atoms{targets};
            for (const auto& entry : data_) atoms.push_back(entry.first);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
            notify.property = property;
        } else if (const auto found = data_.find(request->target); found != data_.end()) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                static_cast<std::uint32_t>(found->second.size()), found->second.data());
            notify.property = property;
        }
        xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(connection_);
    }
}

} // namespace quillmoor::testing
