#include "core/input/InputInjector.hpp"

#include "core/input/TextCharacters.hpp"
#include "platform/base/KeyMap.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/screen/DisplayList.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace quillmoor {
namespace {

struct ButtonTypes {
    MouseEventType down, up, dragged;
    MouseButtonNumber number;
};

ButtonTypes typesOf(InputEvent::Button button) {
    switch (button) {
    case InputEvent::Button::right:
        return {MouseEventType::rightMouseDown, MouseEventType::rightMouseUp, MouseEventType::rightMouseDragged,
                MouseButtonNumber::right};
    case InputEvent::Button::middle:
        return {MouseEventType::otherMouseDown, MouseEventType::otherMouseUp, MouseEventType::otherMouseDragged,
                MouseButtonNumber::center};
    case InputEvent::Button::left: break;
    }
    return {MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseEventType::leftMouseDragged,
            MouseButtonNumber::left};
}

constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t textKey = 0;

constexpr double clickDistance = 5;
constexpr auto clickInterval = std::chrono::milliseconds(500);
constexpr std::int64_t maximumClickCount = 3;

double clamped(float fraction) {
    if (!(fraction > 0)) return 0;
    return fraction > 1 ? 1 : double(fraction);
}

/// Rounded half away from zero; none when the result is not a finite signed 32-bit number.
std::optional<std::int32_t> scrollDelta(double extent, float fraction) {
    const double rounded = std::round(extent * double(fraction));
    if (!std::isfinite(rounded) || rounded < double(std::numeric_limits<std::int32_t>::min()) ||
        rounded > double(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

} // namespace

InputInjector::InputInjector(std::uint32_t displayID, std::shared_ptr<DisplayList> displays,
                             std::shared_ptr<EventPoster> poster, std::shared_ptr<Clock> clock, KeyEvent::Meaning keys)
    : displays_(std::move(displays)), poster_(std::move(poster)), clock_(std::move(clock)), keys_(keys),
      displayID_(displayID) {}

void InputInjector::setDisplay(std::uint32_t displayID) {
    std::lock_guard lock(lock_);
    displayID_ = displayID;
}

std::uint64_t InputInjector::eventFlags(InputEvent::Modifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers.contains(InputEvent::Modifiers::shift)) flags |= EventFlags::shift;
    if (modifiers.contains(InputEvent::Modifiers::control)) flags |= EventFlags::control;
    if (modifiers.contains(InputEvent::Modifiers::option)) flags |= EventFlags::alternate;
    if (modifiers.contains(InputEvent::Modifiers::command)) flags |= EventFlags::command;
    if (modifiers.contains(InputEvent::Modifiers::capsLock)) flags |= EventFlags::alphaShift;
    return flags;
}

InputEvent::Modifiers InputInjector::modifiersWithoutKeys(InputEvent::Modifiers modifiers) {
    const std::uint64_t without = poster_->modifiersWithoutKeys(eventFlags(modifiers));
    InputEvent::Modifiers missing;
    for (const auto bit : {InputEvent::Modifiers::shift, InputEvent::Modifiers::control, InputEvent::Modifiers::option,
                           InputEvent::Modifiers::command}) {
        if (modifiers.contains(bit) && (without & eventFlags(InputEvent::Modifiers{bit})))
            missing.rawValue = std::uint16_t(missing.rawValue | bit);
    }
    return missing;
}

bool InputInjector::isPermitted() const { return poster_->isPermitted(); }

void InputInjector::waitUntilTaken() { poster_->waitUntilTaken(); }

std::optional<DisplayRect> InputInjector::targetBounds() const {
    std::uint32_t displayID;
    {
        std::lock_guard lock(lock_);
        displayID = displayID_;
    }
    const auto bounds = displays_->bounds(displayID);
    if (!bounds || !(bounds->width > 0) || !(bounds->height > 0)) return std::nullopt;
    return bounds;
}

void InputInjector::inject(const InputEvent& event) {
    const auto bounds = targetBounds();
    if (!bounds) return;
    const std::uint64_t flags = eventFlags(event.modifiers);
    switch (event.kind) {
    case InputEvent::Kind::pointerMove:
    case InputEvent::Kind::pointerDown:
    case InputEvent::Kind::pointerUp:
        injectPointer(event, bounds->x, bounds->y, bounds->width, bounds->height, flags);
        break;
    case InputEvent::Kind::scroll: injectScroll(event, bounds->width, bounds->height, flags); break;
    case InputEvent::Kind::keyDown:
    case InputEvent::Kind::keyUp: postKey(event, flags); break;
    }
}

bool InputInjector::injectKey(const InputEvent& event) {
    const bool isKey = event.kind == InputEvent::Kind::keyDown || event.kind == InputEvent::Kind::keyUp;
    return isKey && targetBounds() && postKey(event, eventFlags(event.modifiers));
}

InputInjector::Point InputInjector::position(const InputEvent& event, double boundsX, double boundsY, double width,
                                             double height) const {
    return {boundsX + width * clamped(event.x), boundsY + height * clamped(event.y)};
}

std::int64_t InputInjector::clickCountFor(Point p) {
    const auto now = clock_->now();
    const bool soon = lastClickTime_ && now - *lastClickTime_ < clickInterval;
    const bool near = std::abs(p.x - lastClickPosition_.x) < clickDistance &&
                      std::abs(p.y - lastClickPosition_.y) < clickDistance;
    clickCount_ = soon && near ? std::min(clickCount_ + 1, maximumClickCount) : 1;
    lastClickTime_ = now;
    lastClickPosition_ = p;
    return clickCount_;
}

void InputInjector::injectPointer(const InputEvent& event, double boundsX, double boundsY, double width,
                                  double height, std::uint64_t flags) {
    // A position that is no number would land anywhere; the event is dropped instead.
    if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
    const Point p = position(event, boundsX, boundsY, width, height);
    MouseEvent posted;
    posted.x = p.x;
    posted.y = p.y;
    posted.flags = flags;
    const ButtonTypes types = typesOf(event.button);
    {
        std::lock_guard lock(lock_);
        lastPosition_ = p;
        switch (event.kind) {
        case InputEvent::Kind::pointerDown:
            pressedButtons_.insert(event.button);
            posted.type = types.down;
            posted.button = types.number;
            posted.clickState = clickCountFor(p);
            break;
        case InputEvent::Kind::pointerUp:
            pressedButtons_.erase(event.button);
            posted.type = types.up;
            posted.button = types.number;
            posted.clickState = clickCount_;
            break;
        default:
            if (pressedButtons_.empty()) {
                posted.type = MouseEventType::mouseMoved;
                posted.button = MouseButtonNumber::left;
            } else {
                const ButtonTypes held = typesOf(*pressedButtons_.begin());
                posted.type = held.dragged;
                posted.button = held.number;
            }
            break;
        }
    }
    poster_->post(posted);
}

void InputInjector::injectScroll(const InputEvent& event, double width, double height, std::uint64_t flags) {
    const auto vertical = scrollDelta(height, event.scrollY);
    const auto horizontal = scrollDelta(width, event.scrollX);
    if (!vertical || !horizontal) return;
    if (*vertical == 0 && *horizontal == 0) return;
    poster_->post(ScrollEvent{*vertical, *horizontal, flags});
}

bool InputInjector::postKey(const InputEvent& event, std::uint64_t flags) {
    // Caps Lock reaches the system only as the alpha-shift flag of other events.
    if (KeyMap::isCapsLock(event.keyCode)) return false;
    const auto keyCode = KeyMap::cgKeyCode(event.keyCode);
    if (!keyCode) return false;
    return poster_->post(KeyEvent{*keyCode, event.kind == InputEvent::Kind::keyDown, {}, flags, keys_});
}

void InputInjector::releaseAll() {
    std::set<InputEvent::Button> held;
    Point at;
    {
        std::lock_guard lock(lock_);
        held.swap(pressedButtons_);
        at = lastPosition_;
    }
    for (const auto button : held) {
        const ButtonTypes types = typesOf(button);
        poster_->post(MouseEvent{types.up, types.number, at.x, at.y, std::nullopt, 0});
    }
}

std::optional<std::size_t> InputInjector::type(std::string_view text, double intervalSeconds, std::stop_token stop) {
    const auto characters = TextCharacters::split(text);
    poster_->beginText(characters, stop);
    std::optional<std::size_t> stopped;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (stop.stop_requested() || !typeCharacter(characters[i])) {
            stopped = i;
            break;
        }
        sleep(intervalSeconds, stop);
    }
    poster_->endText();
    return stopped;
}

bool InputInjector::typeCharacter(const std::u32string& character) {
    std::uint16_t key = textKey;
    std::u32string typed = character;
    if (character == U"\n" || character == U"\r" || character == U"\r\n") {
        key = returnKey;
        typed.clear();
    } else if (character == U"\t") {
        key = tabKey;
        typed.clear();
    }
    if (!poster_->post(KeyEvent{key, true, typed, 0})) return false;
    return poster_->post(KeyEvent{key, false, typed, 0});
}

void InputInjector::sleep(double seconds, std::stop_token stop) {
    if (!(seconds > 0)) return;
    // Through the clock, so a test can run a long text in virtual time. The bound keeps the conversion to the
    // clock's integer ticks defined; nobody waits that long anyway.
    constexpr double longestWait = 1e9;
    const auto delay =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::min(seconds, longestWait)));
    sleepOn(*clock_, delay, std::move(stop));
}

} // namespace quillmoor
