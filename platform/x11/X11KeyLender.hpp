#pragma once

#include "platform/runtime/Clock.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quillmoor {

class X11Connection;
class X11LentKeysMark;

/// The keys of the X keyboard and the spare ones among them (keys without any keysym), which it lends to
/// characters that no key types: a lent key types its one keysym whatever the modifiers. A modifier that no key
/// acts as (no key carries its keysym in the modifier map) is lent a key too, which the modifier map takes in
/// for as long as it is lent.
///
/// A client reads the key map when it gets round to a key's event, not when the key was pressed, so a lent
/// key keeps its keysym for `hold` after its last use before it is lent again or given back, and keys lent
/// together, which a text types faster than a busy client reads them, for `holdPerKey` longer for each of them
/// after the first, counted from the lend. Keys are lent
/// and given back many at once, each time in one change of the map, so that clients (the window manager
/// first) reload their keyboard once for many characters. With XKB the change rewrites only the keysyms of
/// the keys concerned and leaves every other key exactly as it was.
///
/// What it lends is marked on the X server (see X11LentKeysMark) before the key map changes, and at its start
/// it gives back the keys that lenders which died left lent, so that lending never runs out because earlier
/// lends were not given back.
///
/// Not thread-safe: its owner serialises the calls, except `mapChanged`.
class X11KeyLender {
public:
    struct Place {
        std::uint8_t keycode = 0;
        bool shifted = false;
    };
    /// A key lent now; or, while every spare key is still held, when all of those not in use have come free
    /// (so that the next change lends a whole batch again); or neither, when no spare key will come free (none
    /// at all, or every one in use) or the change failed.
    struct Lending {
        std::optional<std::uint8_t> key;
        std::optional<Clock::TimePoint> retryAt;
    };

    X11KeyLender(std::shared_ptr<X11Connection> connection, Clock::Duration hold, Clock::Duration holdPerKey);
    /// Gives back every key still lent.
    ~X11KeyLender();
    X11KeyLender(const X11KeyLender&) = delete;
    X11KeyLender& operator=(const X11KeyLender&) = delete;

    /// The key that types `keysym` (unshifted anywhere first, then shifted), lent or the keyboard's own.
    std::optional<Place> find(std::uint32_t keysym);
    /// The key that types `keysym` unshifted, lent or the keyboard's own: a key event names a key, and the
    /// modifiers it holds are its own.
    std::optional<std::uint8_t> findUnshifted(std::uint32_t keysym);
    /// Whether the key is the keyboard's own: it carries a keysym and is not lent.
    bool isKeyboardsOwn(std::uint8_t keycode);
    /// The key that acts as the modifier key `keysym` (Shift_L, Alt_R...): it carries the keysym unshifted and
    /// the modifier map has it.
    std::optional<std::uint8_t> findModifier(std::uint32_t keysym);
    /// Lends a key to `keysym` and, in the same change, more keys to the keysyms of `upcoming` that no key types
    /// yet, as many as there are free keys. `inUse`: keys held down now or about to be pressed, which are not free.
    Lending lend(std::uint32_t keysym, const std::deque<std::uint32_t>& upcoming, Clock::TimePoint now,
                 const std::set<std::uint8_t>& inUse);
    /// Lends a key to the modifier key `keysym` and gives it the modifier the keysym stands for (Shift, Control,
    /// Mod1 for Alt and Meta, Mod4 for Super and Hyper). Nothing for any other keysym.
    Lending lendModifier(std::uint32_t keysym, Clock::TimePoint now, const std::set<std::uint8_t>& inUse);
    /// The key was pressed or released now: when it is lent, its hold starts again.
    void used(std::uint8_t keycode, Clock::TimePoint now);
    /// Gives back, in one change, every lent key whose hold has ended and that is not in use.
    void giveBack(Clock::TimePoint now, const std::set<std::uint8_t>& inUse);
    /// When the holds of all keys still lent have ended; none when no key is lent.
    std::optional<Clock::TimePoint> holdEnd() const;

private:
    using KeysymChange = std::pair<std::uint8_t, std::uint32_t>;

    /// Reads the key map again when a notice said it changed.
    void refresh();
    /// Gives back the keys lent to modifiers whose hold has ended and that are not in use, so that they are
    /// spare again: they are lent to nothing else while the modifier map has them.
    void giveBackEndedModifierKeys(Clock::TimePoint now, const std::set<std::uint8_t>& inUse);
    /// Takes each key out of the modifier map and then leaves it without keysyms; false when the server refused.
    bool giveBackModifierKeys(const std::vector<std::uint8_t>& keys);
    /// Puts the key in the modifier map under `mask` (0: under none). XKB changes it whatever keys are down.
    bool setModifiers(std::uint8_t keycode, std::uint8_t mask);
    bool setModifiersWithXkb(std::uint8_t keycode, std::uint8_t mask);
    bool setModifiersWithCoreRequests(std::uint8_t keycode, std::uint8_t mask);
    std::uint8_t modifiersOf(std::uint8_t keycode) const;
    /// The key with `keysym` among its first `levels` keysyms, the lower levels first.
    std::optional<Place> findAmong(std::uint32_t keysym, std::size_t levels);
    void readKeyMap();
    /// Gives back, in one change, the keys of `abandoned` that still type what they were lent.
    void restore(const std::vector<std::pair<std::uint8_t, std::uint32_t>>& abandoned);
    /// Marks the keys lent now, and those of `changes` about to be lent.
    void mark(const std::vector<KeysymChange>& changes);
    std::vector<std::uint8_t> freeKeys(Clock::TimePoint now, const std::set<std::uint8_t>& inUse) const;
    /// When every lent key not in use has come free; none when each is in use.
    std::optional<Clock::TimePoint> holdEndOfKeysNotIn(const std::set<std::uint8_t>& inUse) const;
    /// The keys of `free` to lend `keysym` and the keysyms of `upcoming` that no key carries, in one change.
    std::vector<KeysymChange> plan(std::uint32_t keysym, const std::deque<std::uint32_t>& upcoming,
                                   const std::vector<std::uint8_t>& free) const;
    /// Sets each key's keysym (0: none) in one change of the map; false when the server refused it.
    bool write(const std::vector<KeysymChange>& changes);
    bool writeWithXkb(const std::vector<KeysymChange>& changes);
    /// The server works out what a key changed this way does (for a modifier keysym, the modifier its key has
    /// in the map), as it does not for a change through XKB.
    bool writeWithCoreRequests(const std::vector<KeysymChange>& changes);
    void noteWritten(const std::vector<KeysymChange>& changes);

    std::shared_ptr<X11Connection> connection_;
    Clock::Duration hold_;
    Clock::Duration holdPerKey_;
    bool hasXkb_ = false;
    std::uint8_t xkbEventBase_ = 0;
    std::uint64_t listener_ = 0;
    std::shared_ptr<std::atomic<bool>> stale_ = std::make_shared<std::atomic<bool>>(true);

    std::uint8_t minKeycode_ = 8;
    std::uint8_t maxKeycode_ = 255;
    int keysymsPerKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    /// Each key's modifiers in the modifier map, from the lowest key on.
    std::vector<std::uint8_t> modifiers_;
    /// Each lent key and the end of its hold.
    std::map<std::uint8_t, Clock::TimePoint> lent_;
    /// The lent keys that the modifier map has.
    std::set<std::uint8_t> lentToModifiers_;
    std::unique_ptr<X11LentKeysMark> mark_;
};

} // namespace quillmoor
