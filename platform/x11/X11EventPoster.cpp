#include "platform/x11/X11EventPoster.hpp"

#include "platform/x11/EvdevKeyCodes.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XTestPresence.hpp"
#include "protocol/keys/KeyMap.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmoor {
namespace {

struct ModifierKeys {
    std::uint64_t flag;
    std::uint16_t leftUsage, rightUsage;
};

constexpr std::array<ModifierKeys, 4> modifierKeys{{
    {EventFlags::shift, 225, 229},
    {EventFlags::control, 224, 228},
    {EventFlags::alternate, 226, 230},
    {EventFlags::command, 227, 231},
}};

constexpr std::uint16_t capsLockUsage = 57;

std::uint8_t keycodeOf(std::uint16_t usage) { return EvdevKeyCodes::xKeycodeForHIDUsage(usage).value_or(0); }

std::uint8_t xButton(MouseButtonNumber button) {
    switch (button) {
    case MouseButtonNumber::right: return 3;
    case MouseButtonNumber::center: return 2;
    case MouseButtonNumber::left: break;
    }
    return 1;
}

bool isDown(MouseEventType type) {
    return type == MouseEventType::leftMouseDown || type == MouseEventType::rightMouseDown ||
           type == MouseEventType::otherMouseDown;
}

bool isUp(MouseEventType type) {
    return type == MouseEventType::leftMouseUp || type == MouseEventType::rightMouseUp ||
           type == MouseEventType::otherMouseUp;
}

std::int16_t rootCoordinate(double value) {
    return static_cast<std::int16_t>(std::clamp(std::floor(value), -32768.0, 32767.0));
}

/// The keysym that types the code point: the few control characters that have keys, Latin-1 as it is, and
/// every other character as its Unicode keysym. None for a control character without a key.
std::optional<std::uint32_t> keysymFor(char32_t c) {
    switch (c) {
    case 0x08: return 0xFF08; // BackSpace
    case 0x09: return 0xFF09; // Tab
    case 0x0A:
    case 0x0D: return 0xFF0D; // Return
    case 0x1B: return 0xFF1B; // Escape
    case 0x7F: return 0xFFFF; // Delete
    default: break;
    }
    if (c < 0x20 || (c >= 0x80 && c < 0xA0)) return std::nullopt;
    if (c < 0x100) return static_cast<std::uint32_t>(c);
    return 0x01000000u | static_cast<std::uint32_t>(c);
}

} // namespace

std::shared_ptr<X11EventPoster> X11EventPoster::create(std::shared_ptr<X11Connection> connection,
                                                       std::shared_ptr<Clock> clock) {
    return std::shared_ptr<X11EventPoster>(new X11EventPoster(std::move(connection), std::move(clock)));
}

X11EventPoster::X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {
    xcb_connection_t* c = connection_->raw();
    hasXTest_ = serverHasXTest(c);
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode_ = setup->min_keycode;
    maxKeycode_ = setup->max_keycode;
    listener_ = connection_->addListener([stale = keyMapStale_](const xcb_generic_event_t* event) {
        if (event && (event->response_type & 0x7F) == XCB_MAPPING_NOTIFY &&
            reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD)
            stale->store(true);
    });
}

X11EventPoster::~X11EventPoster() {
    connection_->removeListener(listener_);
    std::lock_guard lock(mutex_);
    for (auto& [keycode, borrowed] : borrowed_) {
        borrowed.restore.cancel();
        setKeysym(keycode, 0);
    }
    xcb_flush(connection_->raw());
}

bool X11EventPoster::isPermitted() { return hasXTest_; }

void X11EventPoster::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_->raw(), type, detail, XCB_CURRENT_TIME, connection_->root(), x, y, 0);
}

void X11EventPoster::press(std::uint8_t keycode) {
    fakeInput(XCB_KEY_PRESS, keycode);
    down_.insert(keycode);
}

void X11EventPoster::release(std::uint8_t keycode) {
    fakeInput(XCB_KEY_RELEASE, keycode);
    down_.erase(keycode);
}

bool X11EventPoster::modifierDown(std::uint64_t flag) const {
    for (const auto& keys : modifierKeys)
        if (keys.flag == flag) return down_.count(keycodeOf(keys.leftUsage)) || down_.count(keycodeOf(keys.rightUsage));
    return false;
}

std::vector<std::uint8_t> X11EventPoster::matchModifiers(std::uint64_t flags) {
    std::vector<std::uint8_t> pressedForEvent;
    for (const auto& keys : modifierKeys) {
        const std::uint8_t left = keycodeOf(keys.leftUsage), right = keycodeOf(keys.rightUsage);
        const bool wanted = (flags & keys.flag) != 0;
        const bool held = modifierDown(keys.flag);
        if (wanted && !held) {
            press(left);
            pressedForEvent.push_back(left);
        } else if (!wanted && held) {
            for (const std::uint8_t keycode : {left, right})
                if (down_.count(keycode)) release(keycode);
        }
    }
    return pressedForEvent;
}

bool X11EventPoster::isModifierKey(std::uint8_t keycode) {
    if (keycode == keycodeOf(capsLockUsage)) return true;
    return std::any_of(modifierKeys.begin(), modifierKeys.end(), [keycode](const ModifierKeys& keys) {
        return keycode == keycodeOf(keys.leftUsage) || keycode == keycodeOf(keys.rightUsage);
    });
}

void X11EventPoster::matchCapsLock(std::uint64_t flags) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (!pointer) return;
    const bool locked = (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
    if (locked == ((flags & EventFlags::alphaShift) != 0)) return;
    const std::uint8_t capsLock = keycodeOf(capsLockUsage);
    fakeInput(XCB_KEY_PRESS, capsLock);
    fakeInput(XCB_KEY_RELEASE, capsLock);
}

void X11EventPoster::post(const MouseEvent& event) {
    std::lock_guard lock(mutex_);
    if (!hasXTest_) return;
    const auto pressedForEvent = matchModifiers(event.flags);
    fakeInput(XCB_MOTION_NOTIFY, 0, rootCoordinate(event.x), rootCoordinate(event.y));
    if (isDown(event.type)) fakeInput(XCB_BUTTON_PRESS, xButton(event.button));
    else if (isUp(event.type)) fakeInput(XCB_BUTTON_RELEASE, xButton(event.button));
    for (auto it = pressedForEvent.rbegin(); it != pressedForEvent.rend(); ++it) release(*it);
    xcb_flush(connection_->raw());
}

void X11EventPoster::wheel(std::int64_t& remainder, std::int32_t delta, std::uint8_t positiveButton,
                           std::uint8_t negativeButton) {
    remainder += delta;
    std::int64_t clicks = remainder / pixelsPerWheelClick;
    remainder -= clicks * pixelsPerWheelClick;
    if (std::abs(clicks) > maximumWheelClicks) {
        clicks = clicks > 0 ? maximumWheelClicks : -maximumWheelClicks;
        remainder = 0;
    }
    const std::uint8_t button = clicks > 0 ? positiveButton : negativeButton;
    for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
        fakeInput(XCB_BUTTON_PRESS, button);
        fakeInput(XCB_BUTTON_RELEASE, button);
    }
}

void X11EventPoster::post(const ScrollEvent& event) {
    std::lock_guard lock(mutex_);
    if (!hasXTest_) return;
    const auto pressedForEvent = matchModifiers(event.flags);
    // Positive deltas scroll up and left: X buttons 4 and 6.
    wheel(verticalRemainder_, event.vertical, 4, 5);
    wheel(horizontalRemainder_, event.horizontal, 6, 7);
    for (auto it = pressedForEvent.rbegin(); it != pressedForEvent.rend(); ++it) release(*it);
    xcb_flush(connection_->raw());
}

void X11EventPoster::post(const KeyEvent& event) {
    std::lock_guard lock(mutex_);
    if (!hasXTest_) return;
    if (!event.text.empty()) {
        postText(event);
        xcb_flush(connection_->raw());
        return;
    }
    const auto usage = KeyMap::hidUsage(event.virtualKey);
    const auto keycode = usage ? EvdevKeyCodes::xKeycodeForHIDUsage(*usage) : std::nullopt;
    if (!keycode) return;
    // A modifier key changes only itself: the flags it carries describe the combination being built (a
    // combination's first key often carries all of its modifiers), and pressing the others for it would
    // tap them alone.
    if (isModifierKey(*keycode)) {
        if (event.down) press(*keycode);
        else release(*keycode);
        xcb_flush(connection_->raw());
        return;
    }
    const auto pressedForEvent = matchModifiers(event.flags);
    matchCapsLock(event.flags);
    if (event.down) press(*keycode);
    else release(*keycode);
    for (auto it = pressedForEvent.rbegin(); it != pressedForEvent.rend(); ++it) release(*it);
    xcb_flush(connection_->raw());
}

void X11EventPoster::postText(const KeyEvent& event) {
    // Shift is the character's own business: its key map level says whether it needs it.
    const auto pressedForEvent = matchModifiers(event.flags & ~EventFlags::shift);
    matchCapsLock(event.flags);
    if (event.text.size() == 1) {
        typeCodePoint(event.text.front(), event.down, !event.down);
    } else if (event.down) {
        // A character of several code points has no single key: its code points are typed one after
        // another when the key goes down.
        for (const char32_t c : event.text) typeCodePoint(c, true, true);
    }
    for (auto it = pressedForEvent.rbegin(); it != pressedForEvent.rend(); ++it) release(*it);
}

void X11EventPoster::typeCodePoint(char32_t codePoint, bool down, bool up) {
    const auto keysym = keysymFor(codePoint);
    if (!keysym) return;
    refreshKeyMap();
    auto place = findKeysym(*keysym);
    if (!place) {
        const auto spare = borrowSpareKey(*keysym);
        if (!spare) return;
        place = KeyPlace{*spare, false};
    }
    if (borrowed_.count(place->keycode)) scheduleRestore(place->keycode);
    const std::uint8_t shiftKey = keycodeOf(modifierKeys[0].leftUsage);
    const bool pressShift = place->shifted && !modifierDown(EventFlags::shift);
    if (pressShift) press(shiftKey);
    if (down) press(place->keycode);
    if (up) release(place->keycode);
    if (pressShift) release(shiftKey);
}

void X11EventPoster::refreshKeyMap() {
    if (!keyMapStale_->exchange(false)) return;
    xcb_connection_t* c = connection_->raw();
    const std::uint8_t count = static_cast<std::uint8_t>(maxKeycode_ - minKeycode_ + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minKeycode_, count), nullptr));
    if (!reply) {
        keyMapStale_->store(true);
        return;
    }
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

std::optional<X11EventPoster::KeyPlace> X11EventPoster::findKeysym(std::uint32_t keysym) const {
    if (keysymsPerKeycode_ < 1) return std::nullopt;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    const std::size_t keys = keysyms_.size() / per;
    // The unshifted level first anywhere, then the shifted one.
    for (std::size_t level = 0; level < std::min<std::size_t>(per, 2); ++level)
        for (std::size_t key = 0; key < keys; ++key)
            if (keysyms_[key * per + level] == keysym)
                return KeyPlace{static_cast<std::uint8_t>(minKeycode_ + key), level == 1};
    return std::nullopt;
}

std::optional<std::uint8_t> X11EventPoster::borrowSpareKey(std::uint32_t keysym) {
    if (keysymsPerKeycode_ < 1) return std::nullopt;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    const std::size_t keys = keysyms_.size() / per;
    std::optional<std::uint8_t> spare;
    for (std::size_t key = keys; key-- > 0;) {
        const auto row = keysyms_.begin() + static_cast<std::ptrdiff_t>(key * per);
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + key);
        if (!down_.count(keycode) && std::all_of(row, row + static_cast<std::ptrdiff_t>(per), [](auto s) { return s == 0; })) {
            spare = keycode;
            break;
        }
    }
    if (!spare) {
        // Every spare key is lent: take back the one lent longest ago.
        auto oldest = std::min_element(borrowed_.begin(), borrowed_.end(), [](const auto& a, const auto& b) {
            return a.second.generation < b.second.generation;
        });
        if (oldest == borrowed_.end() || down_.count(oldest->first)) return std::nullopt;
        oldest->second.restore.cancel();
        spare = oldest->first;
    }
    borrowed_[*spare].keysym = keysym;
    setKeysym(*spare, keysym);
    return spare;
}

void X11EventPoster::setKeysym(std::uint8_t keycode, std::uint32_t keysym) {
    if (keysymsPerKeycode_ < 1) return;
    const std::size_t per = static_cast<std::size_t>(keysymsPerKeycode_);
    // The same keysym unshifted and shifted, so that Shift or Caps Lock cannot change what the key types.
    std::vector<xcb_keysym_t> row(per, 0);
    row[0] = keysym;
    if (per > 1) row[1] = keysym;
    xcb_change_keyboard_mapping(connection_->raw(), 1, keycode, static_cast<std::uint8_t>(per), row.data());
    const std::size_t offset = std::size_t(keycode - minKeycode_) * per;
    if (offset + per <= keysyms_.size()) std::copy(row.begin(), row.end(), keysyms_.begin() + std::ptrdiff_t(offset));
}

void X11EventPoster::scheduleRestore(std::uint8_t keycode) {
    auto& borrowed = borrowed_[keycode];
    borrowed.restore.cancel();
    borrowed.generation = nextGeneration_++;
    borrowed.restore = clock_->schedule(spareKeyHold, [weak = weak_from_this(), keycode,
                                                       generation = borrowed.generation] {
        if (auto self = weak.lock()) self->restore(keycode, generation);
    });
}

void X11EventPoster::restore(std::uint8_t keycode, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    const auto it = borrowed_.find(keycode);
    if (it == borrowed_.end() || it->second.generation != generation) return;
    if (down_.count(keycode)) {
        scheduleRestore(keycode);
        return;
    }
    setKeysym(keycode, 0);
    borrowed_.erase(it);
    xcb_flush(connection_->raw());
}

} // namespace quillmoor
