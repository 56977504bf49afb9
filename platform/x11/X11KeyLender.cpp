#include "platform/x11/X11KeyLender.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11LentKeysMark.hpp"
#include "platform/x11/XcbXkb.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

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

// The modifier a modifier keysym stands for, as the usual key maps put it; 0 for any other keysym.
std::uint8_t modifierMaskOf(std::uint32_t keysym) {
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return XCB_MOD_MASK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return XCB_MOD_MASK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return XCB_MOD_MASK_1;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R: return XCB_MOD_MASK_4;
    default: return 0;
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
        const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, nullptr);
        xcb_flush(c);
    }
    listener_ = connection_->addListener(
        [stale = stale_, xkbBase = hasXkb_ ? xkbEventBase_ : std::uint8_t(0)](const xcb_generic_event_t* event) {
            if (!event) return;
            const std::uint8_t type = event->response_type & 0x7F;
            const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
            const bool coreKeyboard = type == XCB_MAPPING_NOTIFY && (mapping->request == XCB_MAPPING_KEYBOARD ||
                                                                     mapping->request == XCB_MAPPING_MODIFIER);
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
    const std::vector<std::uint8_t> modifierKeys(lentToModifiers_.begin(), lentToModifiers_.end());
    giveBackModifierKeys(modifierKeys);
    std::vector<KeysymChange> others;
    for (const auto& [keycode, heldUntil] : lent_)
        if (!lentToModifiers_.count(keycode)) others.emplace_back(keycode, 0);
    if (!others.empty() && write(others)) lent_.clear();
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
    std::vector<std::uint8_t> modifierKeys;
    for (const auto& [keycode, keysym] : abandoned) {
        if (keycode < minKeycode_ || keysym == 0) continue;
        const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
        if (offset + per > keysyms_.size() || keysyms_[offset] != keysym) continue;
        const auto row = keysyms_.begin() + std::ptrdiff_t(offset);
        const bool taken = std::find_if(back.begin(), back.end(), [keycode](const KeysymChange& k) {
                               return k.first == keycode;
                           }) != back.end() ||
                           std::find(modifierKeys.begin(), modifierKeys.end(), keycode) != modifierKeys.end();
        if (taken || !std::all_of(row, row + std::ptrdiff_t(per), [keysym](auto s) { return s == 0 || s == keysym; }))
            continue;
        if (modifierMaskOf(keysym)) modifierKeys.push_back(keycode);
        else back.emplace_back(keycode, 0);
    }
    giveBackModifierKeys(modifierKeys);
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
    XcbReply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    modifiers_.assign(count, 0);
    if (!modifiers) return;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            if (const xcb_keycode_t keycode = keycodes[modifier * perModifier + i]; keycode >= minKeycode_)
                modifiers_[keycode - minKeycode_] |= std::uint8_t(1u << modifier);
}

std::uint8_t X11KeyLender::modifiersOf(std::uint8_t keycode) const {
    const std::size_t index = std::size_t(keycode - minKeycode_);
    return keycode >= minKeycode_ && index < modifiers_.size() ? modifiers_[index] : 0;
}

std::optional<X11KeyLender::Place> X11KeyLender::find(std::uint32_t keysym) { return findAmong(keysym, 2); }

std::optional<std::uint8_t> X11KeyLender::findUnshifted(std::uint32_t keysym) {
    const auto place = findAmong(keysym, 1);
    if (!place) return std::nullopt;
    return place->keycode;
}

bool X11KeyLender::isKeyboardsOwn(std::uint8_t keycode) {
    refresh();
    if (keysymsPerKeycode_ < 1 || keycode < minKeycode_ || lent_.count(keycode)) return false;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
    if (offset + per > keysyms_.size()) return false;
    const auto row = keysyms_.begin() + std::ptrdiff_t(offset);
    return std::any_of(row, row + std::ptrdiff_t(per), [](auto s) { return s != 0; });
}

std::optional<std::uint8_t> X11KeyLender::findModifier(std::uint32_t keysym) {
    refresh();
    if (keysymsPerKeycode_ < 1) return std::nullopt;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    for (std::size_t key = 0; key < keysyms_.size() / per; ++key) {
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + key);
        if (keysyms_[key * per] == keysym && modifiersOf(keycode)) return keycode;
    }
    return std::nullopt;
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
        if (heldUntil <= now && !inUse.count(keycode) && !lentToModifiers_.count(keycode))
            ended.emplace_back(heldUntil, keycode);
    std::sort(ended.begin(), ended.end());
    for (const auto& [heldUntil, keycode] : ended) free.push_back(keycode);
    return free;
}

// Which keys to give up is decided as a cache would decide it, knowing the text to come: the key whose keysym is
// needed again last (or never) goes first, and a key is given up only for a keysym needed before its own. A key
// that still carries a keysym of the text is kept for it rather than lent again later, which would cost a wait.
std::vector<X11KeyLender::KeysymChange> X11KeyLender::plan(std::uint32_t keysym,
                                                           const std::deque<std::uint32_t>& upcoming,
                                                           const std::vector<std::uint8_t>& free) const {
    constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    // Each keysym to come and when it is first needed, counted in key events from now (0: now).
    std::unordered_map<std::uint32_t, std::size_t> firstUse{{keysym, 0}};
    for (std::size_t i = 0; i < upcoming.size(); ++i) firstUse.try_emplace(upcoming[i], i + 1);

    std::vector<std::pair<std::size_t, std::uint8_t>> keys;
    for (const std::uint8_t keycode : free) {
        const std::uint32_t carried = keysyms_[std::size_t(keycode - minKeycode_) * per];
        const auto use = carried ? firstUse.find(carried) : firstUse.end();
        keys.emplace_back(use == firstUse.end() ? never : use->second, keycode);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    // The keysyms no key carries, at the first two levels as typing finds them, in the order they are needed.
    std::unordered_set<std::uint32_t> onKeys;
    for (std::size_t i = 0; i < keysyms_.size(); ++i)
        if (i % per < 2 && keysyms_[i]) onKeys.insert(keysyms_[i]);
    std::vector<std::pair<std::size_t, std::uint32_t>> wanted{{0, keysym}};
    onKeys.insert(keysym);
    for (std::size_t i = 0; i < upcoming.size() && wanted.size() < keys.size(); ++i)
        if (onKeys.insert(upcoming[i]).second) wanted.emplace_back(i + 1, upcoming[i]);

    std::vector<KeysymChange> changes;
    for (std::size_t i = 0; i < wanted.size() && i < keys.size(); ++i) {
        if (i > 0 && keys[i].first <= wanted[i].first) break;
        changes.emplace_back(keys[i].second, wanted[i].second);
    }
    return changes;
}

X11KeyLender::Lending X11KeyLender::lend(std::uint32_t keysym, const std::deque<std::uint32_t>& upcoming,
                                         Clock::TimePoint now, const std::set<std::uint8_t>& inUse) {
    // The notice of another program's change may not have been read yet, on a busy machine long after the change:
    // a key taken meanwhile would look free, and lending it would take it from that program.
    stale_->store(false);
    readKeyMap();
    giveBackEndedModifierKeys(now, inUse);
    const std::vector<std::uint8_t> free = freeKeys(now, inUse);
    if (free.empty()) return {std::nullopt, holdEndOfKeysNotIn(inUse)};
    const std::vector<KeysymChange> changes = plan(keysym, upcoming, free);
    mark(changes);
    if (!write(changes)) return {};
    const Clock::TimePoint heldUntil = now + hold_ + holdPerKey_ * std::int64_t(changes.size() - 1);
    for (const auto& [keycode, lentKeysym] : changes) lent_[keycode] = heldUntil;
    return {changes.front().first, std::nullopt};
}

// The modifier map takes the key in before the key is given the keysym: the server works out what the key does
// when its keysyms change, from the modifier it has then.
X11KeyLender::Lending X11KeyLender::lendModifier(std::uint32_t keysym, Clock::TimePoint now,
                                                 const std::set<std::uint8_t>& inUse) {
    const std::uint8_t mask = modifierMaskOf(keysym);
    if (!mask) return {};
    stale_->store(false);
    readKeyMap();
    giveBackEndedModifierKeys(now, inUse);
    // A key the modifier map has already would not get its own modifiers back with the key.
    const std::vector<std::uint8_t> free = freeKeys(now, inUse);
    const auto unmodified = std::find_if(free.begin(), free.end(), [this](std::uint8_t key) { return !modifiersOf(key); });
    if (unmodified == free.end()) return {std::nullopt, holdEndOfKeysNotIn(inUse)};
    const std::uint8_t keycode = *unmodified;
    mark({{keycode, keysym}});
    if (!setModifiers(keycode, mask)) return {};
    lentToModifiers_.insert(keycode);
    lent_[keycode] = now + hold_;
    if (!writeWithCoreRequests({{keycode, keysym}})) return {};
    noteWritten({{keycode, keysym}});
    return {keycode, std::nullopt};
}

void X11KeyLender::used(std::uint8_t keycode, Clock::TimePoint now) {
    if (const auto it = lent_.find(keycode); it != lent_.end()) it->second = std::max(it->second, now + hold_);
}

void X11KeyLender::giveBack(Clock::TimePoint now, const std::set<std::uint8_t>& inUse) {
    giveBackEndedModifierKeys(now, inUse);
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

void X11KeyLender::giveBackEndedModifierKeys(Clock::TimePoint now, const std::set<std::uint8_t>& inUse) {
    std::vector<std::uint8_t> ended;
    for (const std::uint8_t keycode : lentToModifiers_)
        if (lent_[keycode] <= now && !inUse.count(keycode)) ended.push_back(keycode);
    if (!ended.empty() && giveBackModifierKeys(ended)) mark({});
}

bool X11KeyLender::giveBackModifierKeys(const std::vector<std::uint8_t>& keys) {
    std::vector<KeysymChange> none;
    for (const std::uint8_t keycode : keys) {
        if (!setModifiers(keycode, 0)) return false;
        none.emplace_back(keycode, 0);
    }
    if (!writeWithCoreRequests(none)) return false;
    noteWritten(none);
    for (const std::uint8_t keycode : keys) {
        lent_.erase(keycode);
        lentToModifiers_.erase(keycode);
    }
    return true;
}

bool X11KeyLender::setModifiers(std::uint8_t keycode, std::uint8_t mask) {
    const bool set = hasXkb_ ? setModifiersWithXkb(keycode, mask) : setModifiersWithCoreRequests(keycode, mask);
    if (set && keycode >= minKeycode_ && std::size_t(keycode - minKeycode_) < modifiers_.size())
        modifiers_[keycode - minKeycode_] = mask;
    return set;
}

// XKB's request rewrites the modifiers of a range of keys; this one spans the key and a neighbour, which keeps
// its own. Two entries also keep the request whole: the XKB library pads no odd list of them.
bool X11KeyLender::setModifiersWithXkb(std::uint8_t keycode, std::uint8_t mask) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_xkb_get_map_reply_t> map(xcb_xkb_get_map_reply(
        c, xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr));
    if (!map) return false;
    const std::uint8_t first = keycode < map->maxKeyCode ? keycode : std::uint8_t(keycode - 1);
    std::array<xcb_xkb_key_mod_map_t, 2> entries{};
    for (std::uint8_t i = 0; i < 2; ++i) {
        const auto key = std::uint8_t(first + i);
        entries[i] = {key, key == keycode ? mask : modifiersOf(key)};
    }
    xcb_xkb_set_map_values_t values{};
    values.modmap = entries.data();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_xkb_set_map_aux_checked(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_MODIFIER_MAP, 0, map->minKeyCode,
                                       map->maxKeyCode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 2, 2, 0, 0,
                                       0, 0, &values)));
    return !error;
}

// The core request refuses any change while a key of the old or the new map is down.
bool X11KeyLender::setModifiersWithCoreRequests(std::uint8_t keycode, std::uint8_t mask) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_get_modifier_mapping_reply_t> current(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!current) return false;
    const int per = current->keycodes_per_modifier;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(current.get());
    std::array<std::vector<xcb_keycode_t>, 8> rows;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < per; ++i)
            if (const xcb_keycode_t key = keycodes[modifier * per + i]; key != 0 && key != keycode)
                rows[modifier].push_back(key);
        if (mask & (1u << modifier)) rows[modifier].push_back(keycode);
    }
    std::size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, row.size());
    std::vector<xcb_keycode_t> map(8 * widest, 0);
    for (std::size_t modifier = 0; modifier < 8; ++modifier)
        std::copy(rows[modifier].begin(), rows[modifier].end(), map.begin() + std::ptrdiff_t(modifier * widest));
    XcbReply<xcb_set_modifier_mapping_reply_t> reply(xcb_set_modifier_mapping_reply(
        c, xcb_set_modifier_mapping(c, std::uint8_t(widest), map.data()), nullptr));
    return reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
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
