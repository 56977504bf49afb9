#include "platform/x11/X11KeyLender.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11LentKeysMark.hpp"
#include "platform/x11/XcbXkb.hpp"

#include <algorithm>
#include <cstring>

namespace quillmoor {
namespace {

// The canonical XKB key type of one level: the key types its keysym whatever the modifiers.
constexpr std::uint8_t oneLevelType = 0;
constexpr std::size_t symMapHeader = sizeof(xcb_xkb_key_sym_map_t);

// One key's entry of an XKB key-symbol map as the wire carries it: its types, groups, width and keysyms.
void appendSymMap(std::vector<std::uint8_t>& out, std::uint32_t keysym) {
    xcb_xkb_key_sym_map_t header{};
    header.kt_index[0] = oneLevelType;
    header.groupInfo = keysym ? 1 : 0;
    header.width = keysym ? 1 : 0;
    header.nSyms = keysym ? 1 : 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    out.insert(out.end(), bytes, bytes + symMapHeader);
    if (keysym) {
        const auto* sym = reinterpret_cast<const std::uint8_t*>(&keysym);
        out.insert(out.end(), sym, sym + sizeof keysym);
    }
}

} // namespace

X11KeyLender::X11KeyLender(std::shared_ptr<X11Connection> connection, Clock::Duration hold,
                           Clock::Duration holdPerKey)
    : connection_(std::move(connection)), hold_(hold), holdPerKey_(holdPerKey) {
    xcb_connection_t* c = connection_->raw();
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode_ = setup->min_keycode;
    maxKeycode_ = setup->max_keycode;
    const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (xkb && xkb->present) {
        XcbReply<xcb_xkb_use_extension_reply_t> use(
            xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        hasXkb_ = use && use->supported;
        xkbEventBase_ = xkb->first_event;
    }
    // A client that speaks XKB hears of key map changes through XKB's own events only.
    if (hasXkb_) {
        const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, XCB_XKB_MAP_PART_KEY_SYMS,
                              XCB_XKB_MAP_PART_KEY_SYMS, nullptr);
        xcb_flush(c);
    }
    listener_ = connection_->addListener(
        [stale = stale_, xkbBase = hasXkb_ ? xkbEventBase_ : std::uint8_t(0)](const xcb_generic_event_t* event) {
            if (!event) return;
            const std::uint8_t type = event->response_type & 0x7F;
            const bool coreKeyboard =
                type == XCB_MAPPING_NOTIFY &&
                reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD;
            // XKB's events share one code; only these two speak of the key map (others, such as lock state
            // changes, may be selected by others on the same connection).
            const std::uint8_t xkbType = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
            const bool xkbKeyMap = xkbBase != 0 && type == xkbBase &&
                                   (xkbType == XCB_XKB_MAP_NOTIFY || xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY);
            if (coreKeyboard || xkbKeyMap) stale->store(true);
        });
    mark_ = std::make_unique<X11LentKeysMark>(connection_);
    restore(X11LentKeysMark::takeAbandoned(*connection_));
}

X11KeyLender::~X11KeyLender() {
    connection_->removeListener(listener_);
    std::vector<KeysymChange> all;
    for (const auto& [keycode, heldUntil] : lent_) all.emplace_back(keycode, 0);
    if (!all.empty() && write(all)) lent_.clear();
    // Keys the server refused to take back stay marked for the next lender to restore.
    mark({});
    xcb_flush(connection_->raw());
}

// A key that types anything else now was changed by someone after the lend, and is theirs.
void X11KeyLender::restore(const std::vector<std::pair<std::uint8_t, std::uint32_t>>& abandoned) {
    refresh();
    if (keysymsPerKeycode_ < 1) return;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    std::vector<KeysymChange> back;
    for (const auto& [keycode, keysym] : abandoned) {
        if (keycode < minKeycode_ || keysym == 0) continue;
        const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
        if (offset + per > keysyms_.size() || keysyms_[offset] != keysym) continue;
        const auto row = keysyms_.begin() + std::ptrdiff_t(offset);
        if (std::all_of(row, row + std::ptrdiff_t(per), [keysym](auto s) { return s == 0 || s == keysym; }) &&
            std::find_if(back.begin(), back.end(), [keycode](const KeysymChange& k) { return k.first == keycode; }) ==
                back.end())
            back.emplace_back(keycode, 0);
    }
    write(back);
    xcb_flush(connection_->raw());
}

void X11KeyLender::mark(const std::vector<KeysymChange>& changes) {
    std::vector<X11LentKeysMark::Lent> marked = changes;
    if (keysymsPerKeycode_ >= 1) {
        const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
        for (const auto& [keycode, heldUntil] : lent_) {
            const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
            const bool changing = std::find_if(changes.begin(), changes.end(), [keycode = keycode](const KeysymChange& k) {
                                      return k.first == keycode;
                                  }) != changes.end();
            if (!changing && offset < keysyms_.size()) marked.emplace_back(keycode, keysyms_[offset]);
        }
    }
    mark_->set(marked);
}

void X11KeyLender::refresh() {
    if (stale_->exchange(false)) readKeyMap();
}

void X11KeyLender::readKeyMap() {
    xcb_connection_t* c = connection_->raw();
    const auto count = static_cast<std::uint8_t>(maxKeycode_ - minKeycode_ + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minKeycode_, count), nullptr));
    if (!reply) {
        stale_->store(true);
        return;
    }
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

std::optional<X11KeyLender::Place> X11KeyLender::find(std::uint32_t keysym) { return findAmong(keysym, 2); }

std::optional<std::uint8_t> X11KeyLender::findUnshifted(std::uint32_t keysym) {
    const auto place = findAmong(keysym, 1);
    if (!place) return std::nullopt;
    return place->keycode;
}

std::optional<X11KeyLender::Place> X11KeyLender::findAmong(std::uint32_t keysym, std::size_t levels) {
    refresh();
    if (keysymsPerKeycode_ < 1) return std::nullopt;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    const std::size_t keys = keysyms_.size() / per;
    for (std::size_t level = 0; level < std::min(per, levels); ++level)
        for (std::size_t key = 0; key < keys; ++key)
            if (keysyms_[key * per + level] == keysym)
                return Place{static_cast<std::uint8_t>(minKeycode_ + key), level == 1};
    return std::nullopt;
}

// Keys that never held a keysym first, then lent keys whose hold has ended, longest ended first.
std::vector<std::uint8_t> X11KeyLender::freeKeys(Clock::TimePoint now, const std::set<std::uint8_t>& inUse) const {
    std::vector<std::uint8_t> free;
    if (keysymsPerKeycode_ < 1) return free;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    for (std::size_t key = 0; key < keysyms_.size() / per; ++key) {
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + key);
        const auto row = keysyms_.begin() + static_cast<std::ptrdiff_t>(key * per);
        if (!lent_.count(keycode) && !inUse.count(keycode) &&
            std::all_of(row, row + static_cast<std::ptrdiff_t>(per), [](auto s) { return s == 0; }))
            free.push_back(keycode);
    }
    std::vector<std::pair<Clock::TimePoint, std::uint8_t>> ended;
    for (const auto& [keycode, heldUntil] : lent_)
        if (heldUntil <= now && !inUse.count(keycode)) ended.emplace_back(heldUntil, keycode);
    std::sort(ended.begin(), ended.end());
    for (const auto& [heldUntil, keycode] : ended) free.push_back(keycode);
    return free;
}

std::vector<std::uint32_t> X11KeyLender::keysymsToLend(std::uint32_t keysym, const std::deque<std::uint32_t>& upcoming,
                                                       std::size_t most) {
    std::vector<std::uint32_t> wanted{keysym};
    for (const std::uint32_t next : upcoming) {
        if (wanted.size() >= most) break;
        if (std::find(wanted.begin(), wanted.end(), next) == wanted.end() && !find(next)) wanted.push_back(next);
    }
    return wanted;
}

X11KeyLender::Lending X11KeyLender::lend(std::uint32_t keysym, const std::deque<std::uint32_t>& upcoming,
                                         Clock::TimePoint now, const std::set<std::uint8_t>& inUse) {
    // The notice of another program's change may not have been read yet, on a busy machine long after the change:
    // a key taken meanwhile would look free, and lending it would take it from that program.
    stale_->store(false);
    readKeyMap();
    const std::vector<std::uint8_t> free = freeKeys(now, inUse);
    if (free.empty()) return {std::nullopt, holdEndOfKeysNotIn(inUse)};
    const std::vector<std::uint32_t> wanted = keysymsToLend(keysym, upcoming, free.size());
    std::vector<KeysymChange> changes;
    for (std::size_t i = 0; i < wanted.size(); ++i) changes.emplace_back(free[i], wanted[i]);
    mark(changes);
    if (!write(changes)) return {};
    const Clock::TimePoint heldUntil = now + hold_ + holdPerKey_ * std::int64_t(changes.size() - 1);
    for (const auto& [keycode, lentKeysym] : changes) lent_[keycode] = heldUntil;
    return {changes.front().first, std::nullopt};
}

void X11KeyLender::used(std::uint8_t keycode, Clock::TimePoint now) {
    if (const auto it = lent_.find(keycode); it != lent_.end()) it->second = std::max(it->second, now + hold_);
}

void X11KeyLender::giveBack(Clock::TimePoint now, const std::set<std::uint8_t>& inUse) {
    std::vector<KeysymChange> ended;
    for (auto& [keycode, heldUntil] : lent_) {
        // A key in use: its hold starts again.
        if (inUse.count(keycode)) heldUntil = std::max(heldUntil, now + hold_);
        else if (heldUntil <= now) ended.emplace_back(keycode, 0);
    }
    if (ended.empty() || !write(ended)) return;
    for (const auto& [keycode, none] : ended) lent_.erase(keycode);
    mark({});
}

std::optional<Clock::TimePoint> X11KeyLender::holdEnd() const { return holdEndOfKeysNotIn({}); }

std::optional<Clock::TimePoint> X11KeyLender::holdEndOfKeysNotIn(const std::set<std::uint8_t>& inUse) const {
    std::optional<Clock::TimePoint> last;
    for (const auto& [keycode, heldUntil] : lent_)
        if (!inUse.count(keycode) && (!last || heldUntil > *last)) last = heldUntil;
    return last;
}

bool X11KeyLender::write(const std::vector<KeysymChange>& changes) {
    if (changes.empty()) return true;
    const bool written = hasXkb_ ? writeWithXkb(changes) : writeWithCoreRequests(changes);
    if (written) noteWritten(changes);
    return written;
}

// One XKB request over the keys from the lowest to the highest changed one: the keys between are sent back
// exactly as the server has them, so only the changed ones change, and clients hear of one change.
bool X11KeyLender::writeWithXkb(const std::vector<KeysymChange>& changes) {
    const auto [lowest, highest] = std::minmax_element(
        changes.begin(), changes.end(), [](const KeysymChange& a, const KeysymChange& b) { return a.first < b.first; });
    const std::uint8_t first = lowest->first;
    const auto count = static_cast<std::uint8_t>(highest->first - first + 1);
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_xkb_get_map_reply_t> map(xcb_xkb_get_map_reply(
        c,
        xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, first, count, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0),
        nullptr));
    if (!map || map->firstKeySym != first || map->nKeySyms != count) return false;

    const auto* at = static_cast<const std::uint8_t*>(xcb_xkb_get_map_map(map.get()));
    const auto* end = reinterpret_cast<const std::uint8_t*>(map.get()) + 32 + std::size_t(map->length) * 4;
    std::vector<std::uint8_t> symMaps;
    std::uint16_t totalSyms = 0;
    for (int key = first; key < first + count; ++key) {
        if (std::size_t(end - at) < symMapHeader) return false;
        xcb_xkb_key_sym_map_t header;
        std::memcpy(&header, at, symMapHeader);
        const std::size_t size = symMapHeader + std::size_t(header.nSyms) * sizeof(xcb_keysym_t);
        if (std::size_t(end - at) < size) return false;
        const auto change = std::find_if(changes.begin(), changes.end(),
                                         [key](const KeysymChange& k) { return k.first == key; });
        if (change != changes.end()) {
            appendSymMap(symMaps, change->second);
            totalSyms = std::uint16_t(totalSyms + (change->second ? 1 : 0));
        } else {
            symMaps.insert(symMaps.end(), at, at + size);
            totalSyms = std::uint16_t(totalSyms + header.nSyms);
        }
        at += size;
    }
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_xkb_set_map_checked(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, map->minKeyCode,
                                   map->maxKeyCode, 0, 0, first, count, totalSyms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, symMaps.data())));
    return !error;
}

// Without XKB each key takes a request of its own. The keysym stands unshifted and shifted, so that Shift or
// Caps Lock cannot change what the key types.
bool X11KeyLender::writeWithCoreRequests(const std::vector<KeysymChange>& changes) {
    if (keysymsPerKeycode_ < 1) return false;
    xcb_connection_t* c = connection_->raw();
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    bool written = true;
    for (const auto& [keycode, keysym] : changes) {
        std::vector<xcb_keysym_t> row(per, 0);
        row[0] = keysym;
        if (per > 1) row[1] = keysym;
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_change_keyboard_mapping_checked(c, 1, keycode, static_cast<std::uint8_t>(per), row.data())));
        written = written && !error;
    }
    return written;
}

// The map as it now stands, without waiting for the server's notice of the change.
void X11KeyLender::noteWritten(const std::vector<KeysymChange>& changes) {
    if (keysymsPerKeycode_ < 1) return;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    for (const auto& [keycode, keysym] : changes) {
        const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
        if (offset + per > keysyms_.size()) continue;
        std::fill_n(keysyms_.begin() + std::ptrdiff_t(offset), per, 0);
        keysyms_[offset] = keysym;
    }
}

} // namespace quillmoor
