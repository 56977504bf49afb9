#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/screen/EventPoster.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace quillmoor {

class X11Connection;

/// Posts input through XTest. The pointer moves absolutely on the root window (a move while a button is held
/// is a drag by itself); buttons are X buttons 1 (left), 2 (middle) and 3 (right); keys are X keycodes of a
/// server that numbers keys as evdev does, found from the Mac key code through its HID usage. X events carry
/// no modifier flags of their own, so around each event the modifier keys its flags want are pressed and let
/// go again, and held ones it does not want are let go; Caps Lock is tapped when the server's lock state
/// differs from the alpha-shift flag of a key event. A modifier key's own event moves only that key.
/// Text is typed by the key that produces the character's keysym, or by a spare key that borrows the keysym
/// for a moment. Scrolls become wheel clicks (buttons 4 to 7), the pixels below a whole click carried over.
/// X has no click-state field: applications count clicks themselves.
class X11EventPoster final : public EventPoster, public std::enable_shared_from_this<X11EventPoster> {
public:
    /// Pixels of scroll that make one wheel click.
    static constexpr std::int64_t pixelsPerWheelClick = 40;
    /// At most this many clicks per axis and event; a larger scroll is cut there, its excess dropped.
    static constexpr std::int64_t maximumWheelClicks = 100;
    /// How long a spare key keeps a borrowed keysym after its last use: clients read the key map after they
    /// receive the key event, so it must still be there then.
    static constexpr Clock::Duration spareKeyHold = std::chrono::seconds(2);

    static std::shared_ptr<X11EventPoster> create(std::shared_ptr<X11Connection> connection,
                                                  std::shared_ptr<Clock> clock);
    ~X11EventPoster() override;

    void post(const MouseEvent& event) override;
    void post(const ScrollEvent& event) override;
    void post(const KeyEvent& event) override;
    /// Whether the server has XTest.
    bool isPermitted() override;

private:
    X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock);

    struct KeyPlace {
        std::uint8_t keycode = 0;
        bool shifted = false;
    };
    struct Borrowed {
        std::uint32_t keysym = 0;
        std::uint64_t generation = 0;
        TimerHandle restore;
    };

    void fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void press(std::uint8_t keycode);
    void release(std::uint8_t keycode);
    /// Presses the modifier keys that `flags` want and are not down (returned, to be let go after the event)
    /// and lets go of those down that `flags` do not want.
    std::vector<std::uint8_t> matchModifiers(std::uint64_t flags);
    static bool isModifierKey(std::uint8_t keycode);
    void matchCapsLock(std::uint64_t flags);
    bool modifierDown(std::uint64_t flag) const;
    void postText(const KeyEvent& event);
    void typeCodePoint(char32_t codePoint, bool down, bool up);
    void wheel(std::int64_t& remainder, std::int32_t delta, std::uint8_t positiveButton, std::uint8_t negativeButton);

    void refreshKeyMap();
    std::optional<KeyPlace> findKeysym(std::uint32_t keysym) const;
    std::optional<std::uint8_t> borrowSpareKey(std::uint32_t keysym);
    void setKeysym(std::uint8_t keycode, std::uint32_t keysym);
    void scheduleRestore(std::uint8_t keycode);
    void restore(std::uint8_t keycode, std::uint64_t generation);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Clock> clock_;
    bool hasXTest_ = false;
    std::uint64_t listener_ = 0;
    std::shared_ptr<std::atomic<bool>> keyMapStale_ = std::make_shared<std::atomic<bool>>(true);

    std::mutex mutex_;
    std::set<std::uint8_t> down_;
    std::int64_t verticalRemainder_ = 0;
    std::int64_t horizontalRemainder_ = 0;
    std::uint8_t minKeycode_ = 8;
    std::uint8_t maxKeycode_ = 255;
    int keysymsPerKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    std::map<std::uint8_t, Borrowed> borrowed_;
    std::uint64_t nextGeneration_ = 1;
};

} // namespace quillmoor
