#pragma once

#include <memory>

namespace quillmoor {

class X11Connection;

/// Tells whether a screen locker holds this X server: a window that ignores the window manager
/// (override-redirect) covers a whole monitor on top of every other window, and another client holds the
/// keyboard grab. A menu grabs the keyboard too but covers no monitor, and a full-screen window holds no
/// grab, so neither reads as a lock.
class X11LockerProbe {
public:
    explicit X11LockerProbe(std::shared_ptr<X11Connection> connection);

    bool lockerHoldsKeyboard();

private:
    bool lockerWindowOnTop();
    bool keyboardGrabbedElsewhere();

    std::shared_ptr<X11Connection> connection_;
};

} // namespace quillmoor
