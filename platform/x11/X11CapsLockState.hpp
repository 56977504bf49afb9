#pragma once

#include <cstdint>
#include <memory>

namespace quillmoor {

class X11Connection;

/// Whether Caps Lock is on: read from the server once, then followed from XKB's state events, so that asking
/// costs no round trip. A tap this process makes counts at once; the server's events from before the tap are
/// then passed over, so a late one cannot undo it. Without XKB it asks the server each time.
class X11CapsLockState {
public:
    explicit X11CapsLockState(std::shared_ptr<X11Connection> connection);
    ~X11CapsLockState();
    X11CapsLockState(const X11CapsLockState&) = delete;
    X11CapsLockState& operator=(const X11CapsLockState&) = delete;

    bool isLocked();
    /// Caps Lock was just tapped by the request numbered `sequence`: the lock is now the other way.
    void tapped(std::uint32_t sequence);

    struct Shared;

private:
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Shared> shared_;
    bool followsEvents_ = false;
    std::uint64_t listener_ = 0;
};

} // namespace quillmoor
