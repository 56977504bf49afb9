#pragma once

#include "platform/x11/SavedArrangement.hpp"

#include <sys/types.h>

#include <memory>
#include <vector>

namespace quillmoor {

class Clock;
class X11Connection;

/// Puts back the desktops that processes which died in the middle of an arrangement left marked on the X server
/// (X11ArrangementMark): first the displays' modes and places, the primary display and the screen's size in one
/// grab of the server, then, once the window manager has settled, every marked window at its frame. A display
/// that has gone since, or no longer offers its mode, is left as it is; so is a window that has gone.
class X11ArrangementRepair {
public:
    /// `clock` times the wait for the window manager.
    X11ArrangementRepair(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock);

    /// What processes that no longer run left marked; returns how many desktops were put back.
    int putBackAbandoned();
    /// What `owner` left marked, known by the caller to have died; returns how many desktops were put back.
    int putBackLeftBy(pid_t owner);

private:
    struct Footprint {
        std::int32_t right = 0, bottom = 0;
        void add(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    };

    int putBack(const std::vector<SavedArrangement>& arrangements);
    void layOut(const SavedArrangement& saved);
    void placeWindows(const std::vector<KeptWindow>& windows);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Clock> clock_;
};

} // namespace quillmoor
