#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/screen/EventPoster.hpp"
#include "platform/x11/X11KeyLender.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace quillmoor {

class X11CapsLockState;
class X11Connection;
class X11KeyPlaces;

/// Posts input through XTest. The pointer moves absolutely on the root window (a move while a button is held is a drag
/// by itself); buttons are X buttons 1 (left), 2 (middle) and 3 (right). A key, found from the Mac key code through its
/// HID usage, is a device's key at the place of that usage, found by its XKB name (see X11KeyPlaces), so that it types
/// what the host's layout puts there; an agent's key, and a device's whose place has no key of the keyboard's own,
/// goes by the keysym that usage stands for: the key that carries it unshifted in the server's current map (read again
/// when the server says it changed), else a spare key lent it, since servers number their keys differently and
/// keyboards are remapped. X events carry no modifier flags of their own, so around each event the modifier keys
/// its flags want (Shift, Control, Alt and Super, found by their keysyms among the keys of the modifier map, or lent a
/// spare key when no key acts as one) are pressed and let go again, and held ones it does not want are let go; a key
/// event whose modifiers no key can carry is not posted at all; Caps Lock is tapped when the lock state (followed from
/// the server's events, see X11CapsLockState) differs from the alpha-shift flag of a key event. An event's requests go
/// out together in one flush, with no round trip to the server. A modifier key's own event moves only that key.
/// Text is typed by the key that produces the character's keysym, or by a spare key lent the keysym (see X11KeyLender):
/// for a text, as many of its characters as there are spare keys are lent keys at once, and the keys go back once,
/// after the text and its hold. A character waits for a spare key to come free rather than take one that is still held,
/// and the keys found for its code points count as in use until it is typed, so none of them is lent again to another
/// of its code points. Scrolls become wheel clicks (buttons 4 to 7), the pixels below a whole click carried over. X has
/// no click-state field: applications count clicks themselves.
class X11EventPoster final : public EventPoster, public std::enable_shared_from_this<X11EventPoster> {
public:
    /// Pixels of scroll that make one wheel click.
    static constexpr std::int64_t pixelsPerWheelClick = 40;
    /// At most this many clicks per axis and event; a larger scroll is cut there, its excess dropped.
    static constexpr std::int64_t maximumWheelClicks = 100;
    /// How long a spare key keeps a lent keysym after its last use: clients read the key map after they
    /// receive the key event, so it must still be there then, even from a client that lags a second. GTK and Qt
    /// on a loaded machine handle a key within a tenth of a second, a key-map change before it included: the
    /// hold is what a stall of a busy application needs, and a text waits for it only as often as it must.
    static constexpr Clock::Duration spareKeyHold = std::chrono::seconds(2);
    /// How much longer the keys lent together are held for each of them after the first: a text outruns a
    /// lagging client by as many keys as were lent at once (a hundred on a keyboard with many spare keys), and
    /// a client as busy as reading 20 keys a second must still find the last of them in the map.
    static constexpr Clock::Duration spareKeyHoldPerKey = std::chrono::milliseconds(50);

    static std::shared_ptr<X11EventPoster> create(std::shared_ptr<X11Connection> connection,
                                                  std::shared_ptr<Clock> clock);
    ~X11EventPoster() override;

    void post(const MouseEvent& event) override;
    void post(const ScrollEvent& event) override;
    bool post(const KeyEvent& event) override;
    std::uint64_t modifiersWithoutKeys(std::uint64_t flags) override;
    void beginText(const std::vector<std::u32string>& characters, std::stop_token stop) override;
    void endText() override;
    /// Whether the server has XTest.
    bool isPermitted() override;
    void waitUntilTaken() override;

private:
    X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock);

    using Lock = std::unique_lock<std::mutex>;

    /// Queues one XTest request and returns its number; the caller flushes once for the whole event.
    std::uint32_t fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void press(std::uint8_t keycode);
    void release(std::uint8_t keycode);
    /// The key of the map that carries `keysym` unshifted; it lends none.
    std::optional<std::uint8_t> keyCarrying(std::uint32_t keysym);
    /// The key that acts as the modifier key `keysym`; it lends none.
    std::optional<std::uint8_t> modifierKey(std::uint32_t keysym);
    /// The key that acts as a Shift key, left or right; none when the keyboard has none.
    std::optional<std::uint8_t> shiftKey();
    bool isDown(std::optional<std::uint8_t> keycode) const;
    class ChosenKeys;
    /// Presses the modifier keys that `flags` want and are not down (returned, to be let go after the event)
    /// and lets go of those down that `flags` do not want. A modifier no key acts as is lent a key. None, and
    /// nothing pressed, when a modifier wanted can be neither found nor lent.
    std::optional<std::vector<std::uint8_t>> matchModifiers(std::uint64_t flags, Lock& lock, ChosenKeys& chosen);
    /// The keys of the modifiers `flags` want, found or lent (the left key of each when it must be lent); none
    /// when one can be neither.
    std::optional<std::vector<std::uint8_t>> modifierKeysFor(std::uint64_t flags, Lock& lock, ChosenKeys& chosen);
    void releaseAll(const std::vector<std::uint8_t>& keys);
    void matchCapsLock(std::uint64_t flags);
    bool modifierDown(std::uint64_t flag);
    bool postModifierKey(std::uint32_t keysym, const KeyEvent& event, Lock& lock);
    bool postKey(std::uint32_t keysym, const KeyEvent& event, Lock& lock);
    /// The keyboard's own key at the place of `usage`; none when no key is there or it types nothing of the
    /// keyboard's own.
    std::optional<std::uint8_t> keyAtPlaceOf(std::uint16_t usage);
    /// A device's key at its place: what it types is the host's layout's business.
    bool postPlacedKey(std::uint16_t usage, std::uint8_t key, const KeyEvent& event, Lock& lock);
    bool postText(const KeyEvent& event, Lock& lock);
    /// Which keys may type a keysym: a key that carries it shifted too (Shift pressed for it), only one that
    /// carries it unshifted, or one that acts as the modifier it names.
    enum class Levels { any, unshifted, modifier };
    /// The key that types `keysym`, lent if need be; waits (unlocked) for a spare key to come free, unless `stop`
    /// is requested first. None when no key can type it. The key counts as in use, and is lent to nothing else,
    /// as long as `chosen` lives.
    std::optional<X11KeyLender::Place> placeFor(std::uint32_t keysym, Lock& lock, Levels levels, ChosenKeys& chosen,
                                                std::stop_token stop = {});
    /// The key of the map that types `keysym` at `levels`; it lends none.
    std::optional<X11KeyLender::Place> placeOnKeyboard(std::uint32_t keysym, Levels levels);
    std::optional<std::uint8_t> keyForEvent(std::uint32_t keysym, bool down, Levels levels, Lock& lock,
                                            ChosenKeys& chosen);
    /// Presses or lets go of the key, noting which key the keysym went down on.
    void moveKey(std::uint32_t keysym, std::uint8_t key, bool down);
    /// The keys down now and those chosen for events still being posted.
    std::set<std::uint8_t> keysInUse() const;
    void typeAt(const X11KeyLender::Place& place, bool down, bool up);
    /// The key was pressed or released: a lent key's hold starts again.
    void noteUsed(std::uint8_t keycode);
    /// False when `stop` ended the wait first.
    bool sleepUntil(Clock::TimePoint when, std::stop_token stop);
    /// Arms the timer that gives the lent keys back, all at once, when their holds have ended.
    void scheduleGiveBack();
    void giveBackKeys();
    void wheel(std::int64_t& remainder, std::int32_t delta, std::uint8_t positiveButton, std::uint8_t negativeButton);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Clock> clock_;
    bool hasXTest_ = false;

    std::mutex mutex_;
    std::set<std::uint8_t> down_;
    /// The keys found for events not yet posted, once for each event that found them.
    std::multiset<std::uint8_t> chosen_;
    std::int64_t verticalRemainder_ = 0;
    std::int64_t horizontalRemainder_ = 0;
    std::unique_ptr<X11KeyLender> lender_;
    std::unique_ptr<X11CapsLockState> capsLock_;
    std::unique_ptr<X11KeyPlaces> places_;
    /// The key each usage still down by its place went down on.
    std::map<std::uint16_t, std::uint8_t> placedKeysDown_;
    /// While a text is typed: the keysyms still to come.
    bool inText_ = false;
    std::deque<std::uint32_t> upcoming_;
    std::stop_token textStop_;
    /// The key each keysym still down (a key's or a character's) went down on.
    std::map<std::uint32_t, std::uint8_t> keysDown_;
    TimerHandle giveBackTimer_;
};

} // namespace quillmoor
