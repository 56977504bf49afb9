#include "platform/x11/X11KeyPlaces.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XcbXkb.hpp"

namespace quillmoor {

X11KeyPlaces::X11KeyPlaces(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->raw();
    const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    hasXkb_ = use && use->supported;
    if (!hasXkb_) return;
    // A client that speaks XKB hears of a new keyboard, and of new key names, through XKB's own events only.
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_NAMES_NOTIFY;
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0, 0, nullptr);
    xcb_flush(c);
    listener_ = connection_->addListener([stale = stale_, base = xkb->first_event](const xcb_generic_event_t* event) {
        if (!event || (event->response_type & 0x7F) != base) return;
        const std::uint8_t xkbType = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event)->xkbType;
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_NAMES_NOTIFY) stale->store(true);
    });
}

X11KeyPlaces::~X11KeyPlaces() {
    if (listener_) connection_->removeListener(listener_);
}

std::uint32_t X11KeyPlaces::packed(const char* name, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | (i < length ? std::uint8_t(name[i]) : 0u);
    return value;
}

std::optional<std::uint8_t> X11KeyPlaces::keyNamed(std::string_view name) {
    if (!hasXkb_ || name.size() > 4) return std::nullopt;
    if (stale_->exchange(false)) readNames();
    const auto found = keys_.find(packed(name.data(), name.size()));
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

// A name is padded with NULs up to four characters.
void X11KeyPlaces::readNames() {
    xcb_connection_t* c = connection_->raw();
    const std::uint32_t which = XCB_XKB_NAME_DETAIL_KEY_NAMES | XCB_XKB_NAME_DETAIL_KEY_ALIASES;
    XcbReply<xcb_xkb_get_names_reply_t> reply(
        xcb_xkb_get_names_reply(c, xcb_xkb_get_names(c, XCB_XKB_ID_USE_CORE_KBD, which), nullptr));
    keys_.clear();
    if (!reply) {
        stale_->store(true);
        return;
    }
    xcb_xkb_get_names_value_list_t list{};
    xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(reply.get()), reply->nTypes, reply->indicators,
                                        reply->virtualMods, reply->groupNames, reply->nKeys, reply->nKeyAliases,
                                        reply->nRadioGroups, reply->which, &list);
    const auto nameOf = [](const char* name) { return packed(name, 4); };
    for (std::uint8_t i = 0; list.keyNames && i < reply->nKeys; ++i) {
        const std::uint32_t name = nameOf(list.keyNames[i].name);
        if (name != 0) keys_.emplace(name, std::uint8_t(reply->firstKey + i));
    }
    for (std::uint8_t i = 0; list.keyAliases && i < reply->nKeyAliases; ++i) {
        const auto real = keys_.find(nameOf(list.keyAliases[i].real));
        if (real != keys_.end()) keys_.emplace(nameOf(list.keyAliases[i].alias), real->second);
    }
}

} // namespace quillmoor
