#include "platform/x11/X11CapsLockState.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XcbXkb.hpp"

#include <mutex>
#include <optional>

namespace quillmoor {

// The lock as last learnt, and the number of the request after which the server said so (events carry the
// number of the last request it had handled): anything learnt from before that is older news.
struct X11CapsLockState::Shared {
    std::mutex mutex;
    bool locked = false;
    std::optional<std::uint32_t> since;

    /// An event numbered like what we know came after it (the server sends events after handling the
    /// request); a reply so numbered came before.
    void learn(bool value, std::uint32_t sequence, bool isEvent) {
        std::lock_guard lock(mutex);
        // Sequence numbers wrap; their difference says which came first.
        const std::int32_t age = since ? std::int32_t(sequence - *since) : 1;
        if (age < 0 || (age == 0 && !isEvent)) return;
        locked = value;
        since = sequence;
    }
};

namespace {

bool lockedFromPointer(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
    return pointer && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
}

} // namespace

X11CapsLockState::X11CapsLockState(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)), shared_(std::make_shared<Shared>()) {
    xcb_connection_t* c = connection_->raw();
    const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    if (!use || !use->supported) return;
    const std::uint8_t base = xkb->first_event;
    listener_ = connection_->addListener([shared = shared_, base](const xcb_generic_event_t* event) {
        if (!event || (event->response_type & 0x7F) != base) return;
        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        if (state->xkbType == XCB_XKB_STATE_NOTIFY)
            shared->learn((state->lockedMods & XCB_MOD_MASK_LOCK) != 0, event->full_sequence, true);
    });
    // Only changes of the locked modifiers: not every key that moves Shift.
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_MODIFIER_LOCK;
    details.stateDetails = XCB_XKB_STATE_PART_MODIFIER_LOCK;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, 0, &details);
    // Read after selecting, so that no change is missed: one made since arrives as an event after the reply.
    const auto cookie = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);
    XcbReply<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(c, cookie, nullptr));
    if (!state) {
        connection_->removeListener(listener_);
        listener_ = 0;
        return;
    }
    shared_->learn((state->lockedMods & XCB_MOD_MASK_LOCK) != 0, cookie.sequence, false);
    followsEvents_ = true;
}

X11CapsLockState::~X11CapsLockState() {
    if (listener_) connection_->removeListener(listener_);
}

bool X11CapsLockState::isLocked() {
    if (!followsEvents_) return lockedFromPointer(*connection_);
    std::lock_guard lock(shared_->mutex);
    return shared_->locked;
}

void X11CapsLockState::tapped(std::uint32_t sequence) {
    if (!followsEvents_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->locked = !shared_->locked;
    shared_->since = sequence;
}

} // namespace quillmoor
