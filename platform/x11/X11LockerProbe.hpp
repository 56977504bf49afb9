#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

class X11Connection;

/// Tells whether a screen locker holds this X server: another client holds the keyboard grab, and either a
/// window that ignores the window manager (override-redirect) covers a whole monitor on top of every other
/// window, or the grab has lasted more than a moment, as a locker's does whether it shows a window or not. An
/// open menu grabs the keyboard for as long as it is open, but shows itself on top as an override-redirect
/// window its toolkit calls a menu, so it is never a lock; a person's brief grab (a key combination taken by
/// the desktop, a drag) is over within the moment; a full-screen window holds no grab.
class X11LockerProbe {
public:
    /// How long another client's keyboard grab must last to count as a lock.
    static constexpr std::chrono::milliseconds grabMoment{1000};

    explicit X11LockerProbe(std::shared_ptr<X11Connection> connection);

    bool lockerHoldsKeyboard();

private:
    enum class TopWindow { coversMonitor, menu, other };

    /// What the topmost window shown is: an override-redirect one that covers a monitor, an override-redirect
    /// one its toolkit calls a menu, or another.
    TopWindow windowOnTop();
    bool keyboardGrabbedElsewhere();
    /// Whether the grab found now was already there a moment ago; waits out the rest of the moment if need be.
    bool grabLastsAMoment();

    std::shared_ptr<X11Connection> connection_;
    std::mutex lock_;
    /// Since when another client's grab has been seen without a break.
    std::optional<std::chrono::steady_clock::time_point> grabSeenSince_;
};

} // namespace quillmoor
