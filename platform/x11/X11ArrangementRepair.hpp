#pragma once

#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/SavedArrangement.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmoor {

class Clock;
class X11Connection;

/// Puts back the desktops that processes which died in the middle of an arrangement left marked on the X server
/// (X11ArrangementMark), the latest first: first the displays' modes and places, the primary display and the
/// screen's size in one grab of the server, then, once the window manager has settled, every marked window at its
/// frame. A display that has gone since, or no longer offers its mode, is left as it is; so is a window that has
/// gone. The notes go only once all that is done, so a repair cut short is done again by the next.
class X11ArrangementRepair {
public:
    /// The points a repair passes, in order, once it has something to put back.
    enum class Step {
        /// The notes are in hand; nothing has changed yet.
        claimed,
        /// The displays are laid out as the notes say; the windows are not yet back.
        laidOut,
        /// The windows are back too; the notes are still there.
        windowsPlaced,
    };
    /// "claimed", "laid-out", "windows-placed".
    static const char* nameOf(Step step);

    /// `clock` times the wait for the window manager; `onStep` hears of each step as it is reached.
    X11ArrangementRepair(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock,
                         std::function<void(Step)> onStep = {});

    /// What processes that no longer run left noted; returns how many desktops were put back.
    int putBackAbandoned();
    /// What `owner`, known by the caller to have died, left noted while nothing noted later is still in force,
    /// and what ended processes left noted on top of it; returns how many desktops were put back.
    int putBackLeftBy(const ProcessIdentity& owner);

private:
    struct Footprint {
        std::int32_t right = 0, bottom = 0;
        void add(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    };

    int putBack(const std::optional<ProcessIdentity>& leftBy);
    void layOut(const SavedArrangement& saved);
    void placeWindows(const std::vector<KeptWindow>& windows);
    void reach(Step step);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Clock> clock_;
    std::function<void(Step)> onStep_;
};

} // namespace quillmoor
