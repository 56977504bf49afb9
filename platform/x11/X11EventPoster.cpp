#include "platform/x11/X11EventPoster.hpp"

#include "platform/base/KeyMap.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/x11/UsageKeyNames.hpp"
#include "platform/x11/UsageKeysyms.hpp"
#include "platform/x11/X11CapsLockState.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11KeyPlaces.hpp"
#include "platform/x11/XTestPresence.hpp"

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace quillmoor {
namespace {

struct ModifierKeys {
    std::uint64_t flag;
    std::uint32_t leftKeysym, rightKeysym;
    std::uint16_t leftUsage, rightUsage;
};

constexpr std::array<ModifierKeys, 4> modifierKeys{{
    {EventFlags::shift, XK_Shift_L, XK_Shift_R, 225, 229},
    {EventFlags::control, XK_Control_L, XK_Control_R, 224, 228},
    {EventFlags::alternate, XK_Alt_L, XK_Alt_R, 226, 230},
    {EventFlags::command, XK_Super_L, XK_Super_R, 227, 231},
}};

std::uint8_t xButton(MouseButtonNumber button) {
    switch (button) {
    case MouseButtonNumber::right: return 3;
    case MouseButtonNumber::center: return 2;
    case MouseButtonNumber::left: break;
    }
    return 1;
}

bool isButtonDown(MouseEventType type) {
    return type == MouseEventType::leftMouseDown || type == MouseEventType::rightMouseDown ||
           type == MouseEventType::otherMouseDown;
}

bool isButtonUp(MouseEventType type) {
    return type == MouseEventType::leftMouseUp || type == MouseEventType::rightMouseUp ||
           type == MouseEventType::otherMouseUp;
}

// The nearest pixel: the position comes from a fraction of the display, and a fraction that lands a hair
// below a whole pixel must still mean that pixel.
std::int16_t rootCoordinate(double value) {
    return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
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

// The keys one event has found, from the moment each is found until the event is posted: finding the next may
// lend keys, and must not lend one of these to another keysym before it is pressed. Lives under the poster's lock.
class X11EventPoster::ChosenKeys {
public:
    explicit ChosenKeys(std::multiset<std::uint8_t>& all) : all_(all) {}
    ~ChosenKeys() {
        for (const std::uint8_t key : mine_) all_.erase(all_.find(key));
    }
    ChosenKeys(const ChosenKeys&) = delete;
    ChosenKeys& operator=(const ChosenKeys&) = delete;

    void add(std::uint8_t key) {
        all_.insert(key);
        mine_.push_back(key);
    }

private:
    std::multiset<std::uint8_t>& all_;
    std::vector<std::uint8_t> mine_;
};

std::shared_ptr<X11EventPoster> X11EventPoster::create(std::shared_ptr<X11Connection> connection,
                                                       std::shared_ptr<Clock> clock) {
    return std::shared_ptr<X11EventPoster>(new X11EventPoster(std::move(connection), std::move(clock)));
}

X11EventPoster::X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {
    xcb_connection_t* c = connection_->raw();
    hasXTest_ = serverHasXTest(c);
    lender_ = std::make_unique<X11KeyLender>(connection_, spareKeyHold, spareKeyHoldPerKey);
    capsLock_ = std::make_unique<X11CapsLockState>(connection_);
    places_ = std::make_unique<X11KeyPlaces>(connection_);
}

X11EventPoster::~X11EventPoster() {
    std::lock_guard lock(mutex_);
    giveBackTimer_.cancel();
    lender_.reset();
}

bool X11EventPoster::isPermitted() { return hasXTest_; }

// The server answers a request only after it has handled everything this connection sent before it.
void X11EventPoster::waitUntilTaken() {
    std::lock_guard lock(mutex_);
    std::free(xcb_get_input_focus_reply(connection_->raw(), xcb_get_input_focus(connection_->raw()), nullptr));
}

std::uint32_t X11EventPoster::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    return xcb_test_fake_input(connection_->raw(), type, detail, XCB_CURRENT_TIME, connection_->root(), x, y, 0).sequence;
}

void X11EventPoster::press(std::uint8_t keycode) {
    fakeInput(XCB_KEY_PRESS, keycode);
    down_.insert(keycode);
}

void X11EventPoster::release(std::uint8_t keycode) {
    fakeInput(XCB_KEY_RELEASE, keycode);
    down_.erase(keycode);
}

std::optional<std::uint8_t> X11EventPoster::keyCarrying(std::uint32_t keysym) { return lender_->findUnshifted(keysym); }

std::optional<std::uint8_t> X11EventPoster::modifierKey(std::uint32_t keysym) { return lender_->findModifier(keysym); }

std::optional<std::uint8_t> X11EventPoster::shiftKey() {
    if (const auto left = modifierKey(XK_Shift_L)) return left;
    return modifierKey(XK_Shift_R);
}

bool X11EventPoster::isDown(std::optional<std::uint8_t> keycode) const { return keycode && down_.count(*keycode); }

// A device's modifier key down at its place holds its modifier, whatever the layout makes of the key (the right
// Alt of many layouts chooses the third level): pressing another for it would change what the key types.
bool X11EventPoster::modifierDown(std::uint64_t flag) {
    for (const auto& keys : modifierKeys) {
        if (keys.flag != flag) continue;
        return isDown(modifierKey(keys.leftKeysym)) || isDown(modifierKey(keys.rightKeysym)) ||
               placedKeysDown_.count(keys.leftUsage) || placedKeysDown_.count(keys.rightUsage);
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> X11EventPoster::modifierKeysFor(std::uint64_t flags, Lock& lock,
                                                                         ChosenKeys& chosen) {
    std::vector<std::uint8_t> keysFound;
    for (const auto& keys : modifierKeys) {
        if (!(flags & keys.flag)) continue;
        // A keyboard without the left key of a modifier may still have the right one.
        auto key = modifierKey(keys.leftKeysym);
        if (!key) key = modifierKey(keys.rightKeysym);
        if (!key) {
            const auto lent = placeFor(keys.leftKeysym, lock, Levels::modifier, chosen);
            if (!lent) return std::nullopt;
            key = lent->keycode;
        }
        chosen.add(*key);
        keysFound.push_back(*key);
    }
    return keysFound;
}

// Every key wanted is found or lent before any is pressed: lending may wait, and nothing may be held down
// meanwhile.
std::optional<std::vector<std::uint8_t>> X11EventPoster::matchModifiers(std::uint64_t flags, Lock& lock,
                                                                        ChosenKeys& chosen) {
    std::uint64_t notHeld = 0;
    for (const auto& keys : modifierKeys)
        if ((flags & keys.flag) && !modifierDown(keys.flag)) notHeld |= keys.flag;
    const auto pressedForEvent = modifierKeysFor(notHeld, lock, chosen);
    if (!pressedForEvent) return std::nullopt;
    for (const auto& keys : modifierKeys) {
        if (flags & keys.flag) continue;
        for (const std::uint32_t keysym : {keys.leftKeysym, keys.rightKeysym})
            if (const auto key = modifierKey(keysym); isDown(key)) release(*key);
    }
    for (const std::uint8_t key : *pressedForEvent) {
        press(key);
        noteUsed(key);
    }
    return pressedForEvent;
}

void X11EventPoster::releaseAll(const std::vector<std::uint8_t>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        release(*it);
        noteUsed(*it);
    }
}

void X11EventPoster::matchCapsLock(std::uint64_t flags) {
    if (capsLock_->isLocked() == ((flags & EventFlags::alphaShift) != 0)) return;
    const auto capsLock = keyCarrying(XK_Caps_Lock);
    if (!capsLock) return;
    fakeInput(XCB_KEY_PRESS, *capsLock);
    capsLock_->tapped(fakeInput(XCB_KEY_RELEASE, *capsLock));
}

// A pointer event whose modifiers no key can make still goes, without them: it cannot say that it could not.
void X11EventPoster::post(const MouseEvent& event) {
    Lock lock(mutex_);
    if (!hasXTest_) return;
    ChosenKeys chosen(chosen_);
    const auto pressedForEvent = matchModifiers(event.flags, lock, chosen).value_or(std::vector<std::uint8_t>{});
    fakeInput(XCB_MOTION_NOTIFY, 0, rootCoordinate(event.x), rootCoordinate(event.y));
    if (isButtonDown(event.type)) fakeInput(XCB_BUTTON_PRESS, xButton(event.button));
    else if (isButtonUp(event.type)) fakeInput(XCB_BUTTON_RELEASE, xButton(event.button));
    releaseAll(pressedForEvent);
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
    Lock lock(mutex_);
    if (!hasXTest_) return;
    ChosenKeys chosen(chosen_);
    const auto pressedForEvent = matchModifiers(event.flags, lock, chosen).value_or(std::vector<std::uint8_t>{});
    // Positive deltas scroll up and left: X buttons 4 and 6.
    wheel(verticalRemainder_, event.vertical, 4, 5);
    wheel(horizontalRemainder_, event.horizontal, 6, 7);
    releaseAll(pressedForEvent);
    xcb_flush(connection_->raw());
}

// A device's key goes to the key at its place; an agent's key, and a device's whose place has no key of the
// keyboard's own, by the keysym its usage stands for, on whichever key of the server's map carries it: servers
// number their keys differently, and a keyboard may be remapped.
bool X11EventPoster::post(const KeyEvent& event) {
    Lock lock(mutex_);
    if (!hasXTest_) return false;
    if (!event.text.empty()) {
        const bool typed = postText(event, lock);
        xcb_flush(connection_->raw());
        return typed;
    }
    const auto usage = KeyMap::hidUsage(event.virtualKey);
    if (!usage) return false;
    if (event.meaning == KeyEvent::Meaning::place) {
        const auto pressed = placedKeysDown_.find(*usage);
        const auto key = pressed != placedKeysDown_.end() ? std::optional(pressed->second) : keyAtPlaceOf(*usage);
        if (key) {
            const bool posted = postPlacedKey(*usage, *key, event, lock);
            xcb_flush(connection_->raw());
            return posted;
        }
    }
    const auto keysym = UsageKeysyms::forHIDUsage(*usage);
    if (!keysym) return false;
    const bool posted =
        KeyMap::isModifier(*usage) ? postModifierKey(*keysym, event, lock) : postKey(*keysym, event, lock);
    xcb_flush(connection_->raw());
    return posted;
}

// Finding them may lend keys, as posting would; the keys go back once their hold ends.
std::uint64_t X11EventPoster::modifiersWithoutKeys(std::uint64_t flags) {
    Lock lock(mutex_);
    std::uint64_t without = 0;
    for (const auto& keys : modifierKeys) {
        ChosenKeys chosen(chosen_);
        if ((flags & keys.flag) && !modifierKeysFor(keys.flag, lock, chosen)) without |= keys.flag;
    }
    xcb_flush(connection_->raw());
    return without;
}

// A modifier key changes only itself: the flags it carries describe the combination being built (a
// combination's first key often carries all of its modifiers), and pressing the others for it would tap them
// alone. Their keys are found or lent all the same, so that a combination that cannot be made fails at its first
// key, before anything of it is pressed. The key up goes to the key that went down.
bool X11EventPoster::postModifierKey(std::uint32_t keysym, const KeyEvent& event, Lock& lock) {
    ChosenKeys chosen(chosen_);
    if (event.down && !modifierKeysFor(event.flags, lock, chosen)) return false;
    const auto key = keyForEvent(keysym, event.down, Levels::modifier, lock, chosen);
    if (!key) return false;
    moveKey(keysym, *key, event.down);
    noteUsed(*key);
    return true;
}

// A key no key of the map carries unshifted is lent, as typing lends one.
bool X11EventPoster::postKey(std::uint32_t keysym, const KeyEvent& event, Lock& lock) {
    ChosenKeys chosen(chosen_);
    const auto key = keyForEvent(keysym, event.down, Levels::unshifted, lock, chosen);
    if (!key) return false;
    // Never the key without the modifiers it was asked with.
    const auto pressedForEvent = matchModifiers(event.flags, lock, chosen);
    if (!pressedForEvent) return false;
    matchCapsLock(event.flags);
    moveKey(keysym, *key, event.down);
    releaseAll(*pressedForEvent);
    noteUsed(*key);
    return true;
}

// A key up goes to the key that went down, though the map may have changed since.
std::optional<std::uint8_t> X11EventPoster::keyForEvent(std::uint32_t keysym, bool down, Levels levels, Lock& lock,
                                                        ChosenKeys& chosen) {
    std::optional<X11KeyLender::Place> place;
    if (down) place = placeFor(keysym, lock, levels, chosen);
    else if (const auto pressed = keysDown_.find(keysym); pressed != keysDown_.end()) return pressed->second;
    else place = placeOnKeyboard(keysym, levels);
    if (!place) return std::nullopt;
    return place->keycode;
}

void X11EventPoster::moveKey(std::uint32_t keysym, std::uint8_t key, bool down) {
    if (down) {
        press(key);
        keysDown_[keysym] = key;
    } else {
        release(key);
        keysDown_.erase(keysym);
    }
}

std::optional<std::uint8_t> X11EventPoster::keyAtPlaceOf(std::uint16_t usage) {
    const auto name = UsageKeyNames::forHIDUsage(usage);
    const auto key = name ? places_->keyNamed(*name) : std::nullopt;
    if (!key || !lender_->isKeyboardsOwn(*key)) return std::nullopt;
    return key;
}

// A modifier key moves only itself, as it does by keysym.
bool X11EventPoster::postPlacedKey(std::uint16_t usage, std::uint8_t key, const KeyEvent& event, Lock& lock) {
    ChosenKeys chosen(chosen_);
    chosen.add(key);
    std::vector<std::uint8_t> pressedForEvent;
    if (!KeyMap::isModifier(usage)) {
        const auto matched = matchModifiers(event.flags, lock, chosen);
        if (!matched) return false;
        pressedForEvent = *matched;
        matchCapsLock(event.flags);
    }
    if (event.down) {
        press(key);
        placedKeysDown_[usage] = key;
    } else {
        release(key);
        placedKeysDown_.erase(usage);
    }
    releaseAll(pressedForEvent);
    return true;
}

void X11EventPoster::beginText(const std::vector<std::u32string>& characters, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    inText_ = true;
    textStop_ = std::move(stop);
    giveBackTimer_.cancel();
    upcoming_.clear();
    for (const auto& character : characters)
        for (const char32_t c : character)
            if (const auto keysym = keysymFor(c)) upcoming_.push_back(*keysym);
}

void X11EventPoster::endText() {
    std::lock_guard lock(mutex_);
    inText_ = false;
    upcoming_.clear();
    textStop_ = {};
    scheduleGiveBack();
}

// Every key the character needs is found or lent before any is pressed: finding one may wait for a spare
// key, and nothing may be held down meanwhile.
bool X11EventPoster::postText(const KeyEvent& event, Lock& lock) {
    std::vector<std::uint32_t> keysyms;
    for (const char32_t c : event.text) {
        const auto keysym = keysymFor(c);
        if (!keysym) return false;
        keysyms.push_back(*keysym);
    }
    // A character of several code points has no single key: its code points are typed one after another
    // when the key goes down.
    if (keysyms.size() > 1 && !event.down) return true;
    if (keysyms.size() == 1 && !event.down) {
        const auto pressed = keysDown_.find(keysyms[0]);
        if (pressed == keysDown_.end()) return false;
        const X11KeyLender::Place place{pressed->second, false};
        keysDown_.erase(pressed);
        typeAt(place, false, true);
        return true;
    }
    ChosenKeys chosen(chosen_);
    std::vector<X11KeyLender::Place> places;
    for (const std::uint32_t keysym : keysyms) {
        const auto place = placeFor(keysym, lock, Levels::any, chosen, textStop_);
        if (!place) return false;
        places.push_back(*place);
    }
    // Shift is the character's own business: its key map level says whether it needs it.
    const auto pressedForEvent = matchModifiers(event.flags & ~EventFlags::shift, lock, chosen);
    if (!pressedForEvent) return false;
    matchCapsLock(event.flags);
    if (places.size() == 1) {
        keysDown_[keysyms[0]] = places[0].keycode;
        typeAt(places[0], true, false);
    } else {
        for (const auto& place : places) typeAt(place, true, true);
    }
    releaseAll(*pressedForEvent);
    return true;
}

std::optional<X11KeyLender::Place> X11EventPoster::placeFor(std::uint32_t keysym, Lock& lock, Levels levels,
                                                            ChosenKeys& chosen, std::stop_token stop) {
    // The text's characters come in order; those typed by keys of their own (Return, Tab) are passed over.
    if (const auto next = std::find(upcoming_.begin(), upcoming_.end(), keysym); next != upcoming_.end())
        upcoming_.erase(upcoming_.begin(), next + 1);
    // A wait ends when the held keys have come free; one more round covers keys taken meanwhile.
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto place = placeOnKeyboard(keysym, levels);
        if (!place) {
            const auto now = clock_->now();
            const auto lending = levels == Levels::modifier ? lender_->lendModifier(keysym, now, keysInUse())
                                                            : lender_->lend(keysym, upcoming_, now, keysInUse());
            if (!lending.key && !lending.retryAt) return std::nullopt;
            if (!lending.key) {
                lock.unlock();
                const bool due = sleepUntil(*lending.retryAt, stop);
                lock.lock();
                if (!due) return std::nullopt;
                continue;
            }
            place = X11KeyLender::Place{*lending.key, false};
            // Given back in time even when the event that wanted it is not posted after all.
            if (!inText_) scheduleGiveBack();
        }
        chosen.add(place->keycode);
        return place;
    }
    return std::nullopt;
}

std::optional<X11KeyLender::Place> X11EventPoster::placeOnKeyboard(std::uint32_t keysym, Levels levels) {
    std::optional<std::uint8_t> key;
    switch (levels) {
    case Levels::any: {
        // Without a Shift key, a key that carries the keysym shifted would type another: one is lent instead.
        const auto place = lender_->find(keysym);
        if (place && place->shifted && !shiftKey()) return std::nullopt;
        return place;
    }
    case Levels::unshifted: key = lender_->findUnshifted(keysym); break;
    case Levels::modifier: key = modifierKey(keysym); break;
    }
    if (!key) return std::nullopt;
    return X11KeyLender::Place{*key, false};
}

std::set<std::uint8_t> X11EventPoster::keysInUse() const {
    std::set<std::uint8_t> inUse = down_;
    inUse.insert(chosen_.begin(), chosen_.end());
    return inUse;
}

void X11EventPoster::typeAt(const X11KeyLender::Place& place, bool down, bool up) {
    const auto shift = place.shifted && !modifierDown(EventFlags::shift) ? shiftKey() : std::nullopt;
    if (shift) press(*shift);
    if (down) press(place.keycode);
    if (up) release(place.keycode);
    if (shift) release(*shift);
    noteUsed(place.keycode);
}

void X11EventPoster::noteUsed(std::uint8_t keycode) {
    lender_->used(keycode, clock_->now());
    if (!inText_) scheduleGiveBack();
}

bool X11EventPoster::sleepUntil(Clock::TimePoint when, std::stop_token stop) {
    return sleepOn(*clock_, std::max(Clock::Duration::zero(), when - clock_->now()), std::move(stop));
}

void X11EventPoster::scheduleGiveBack() {
    giveBackTimer_.cancel();
    const auto next = lender_->holdEnd();
    if (!next) return;
    const auto delay = std::max(Clock::Duration::zero(), *next - clock_->now());
    giveBackTimer_ = clock_->schedule(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->giveBackKeys();
    });
}

void X11EventPoster::giveBackKeys() {
    std::lock_guard lock(mutex_);
    if (inText_ || !lender_) return;
    lender_->giveBack(clock_->now(), keysInUse());
    scheduleGiveBack();
    xcb_flush(connection_->raw());
}

} // namespace quillmoor
