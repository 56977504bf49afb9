#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillmoor {

/// What the display helper session needs to carry the windows of a display it replaces onto the new one: the
/// display's bounds, a snapshot of the windows whose top-left corner lies inside a rectangle, and the move of
/// the last snapshot's windows from one rectangle into another. The window restorer provides it.
class WindowCarrier {
public:
    virtual ~WindowCarrier() = default;
    /// None when the display is gone.
    virtual std::optional<DisplayRect> displayBounds(std::uint32_t displayID) = 0;
    /// Remembers the windows inside `bounds`, replacing the last snapshot; returns how many.
    virtual std::size_t snapshot(const DisplayRect& bounds) = 0;
    /// Moves the windows of the last snapshot from `from` into `to`; returns how many moved.
    virtual std::size_t restore(const DisplayRect& from, const DisplayRect& to) = 0;
};

} // namespace quillmoor
