#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/EventPoster.hpp"
#include "protocol/messages/InputEvent.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>

namespace quillmoor {

/// Turns the device's input events into posted pointer, scroll and key events on one display, mapping the
/// events' fractions of the display onto its bounds, and types text character by character. It keeps the
/// click count of successive presses itself; a window system without a click-state field (X11) cannot carry
/// it, and its applications count clicks on their own. Callers check `isPermitted()` first.
/// A key usage means what `keys` says: the key at that place of the keyboard, which types what the host's layout
/// puts there (a device's keys, whatever the device's own layout), or the key that types what that place types
/// on a US keyboard (an agent's keys, which name what they type).
/// Any thread may call it; the lock guards the fields only, and events are posted outside it.
class InputInjector {
public:
    InputInjector(std::uint32_t displayID, std::shared_ptr<DisplayList> displays, std::shared_ptr<EventPoster> poster,
                  std::shared_ptr<Clock> clock, KeyEvent::Meaning keys = KeyEvent::Meaning::place);

    /// The display onto which later events are mapped. Held buttons and the click state stay.
    void setDisplay(std::uint32_t displayID);
    /// Posts at most one event. Nothing is posted, and nothing changes, when the display is gone, the key has
    /// no mapping, both scroll deltas round to 0, or a coordinate or delta the event uses is not a finite
    /// number (or a scroll delta does not fit 32 bits).
    void inject(const InputEvent& event);
    /// `inject` of a key event (`keyDown` or `keyUp`) that tells whether it was posted as asked: false when it was
    /// dropped, or when no key could type it or carry its modifiers, and then nothing of it was posted.
    bool injectKey(const InputEvent& event);
    /// Those of the modifiers (shift, control, option, command) that no key can carry now.
    InputEvent::Modifiers modifiersWithoutKeys(InputEvent::Modifiers modifiers);
    /// A button-up, without flags, at the last position for every held button; then none is held.
    void releaseAll();
    bool isPermitted() const;
    /// Returns once the window system has taken every event injected so far.
    void waitUntilTaken();
    /// Posts each character of `text` (UTF-8) as a key down and up, then waits `intervalSeconds` on the
    /// clock; returns when all are posted. Typing stops at the first character that cannot be typed as it
    /// stands, or at the next character once `stop` is requested (a wait for a key to come free ends then too),
    /// and that character's index among the text's characters is returned; none when every one was typed.
    /// Touches no field.
    std::optional<std::size_t> type(std::string_view text, double intervalSeconds, std::stop_token stop = {});

    /// The event flags of the modifier bits; other bits are ignored.
    static std::uint64_t eventFlags(InputEvent::Modifiers modifiers);

private:
    struct Point {
        double x = 0, y = 0;
    };

    Point position(const InputEvent& event, double boundsX, double boundsY, double width, double height) const;
    std::int64_t clickCountFor(Point p);
    void injectPointer(const InputEvent& event, double boundsX, double boundsY, double width, double height,
                       std::uint64_t flags);
    void injectScroll(const InputEvent& event, double width, double height, std::uint64_t flags);
    bool postKey(const InputEvent& event, std::uint64_t flags);
    /// The display's bounds; none when it is gone.
    std::optional<DisplayRect> targetBounds() const;
    /// The key down and up that type one character; false when either could not be posted.
    bool typeCharacter(const std::u32string& character);
    void sleep(double seconds, std::stop_token stop);

    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<EventPoster> poster_;
    std::shared_ptr<Clock> clock_;
    KeyEvent::Meaning keys_;

    mutable std::mutex lock_;
    std::uint32_t displayID_;
    std::set<InputEvent::Button> pressedButtons_;
    Point lastPosition_;
    /// None stands for the distant past: no press yet.
    std::optional<Clock::TimePoint> lastClickTime_;
    Point lastClickPosition_;
    std::int64_t clickCount_ = 1;
};

} // namespace quillmoor
