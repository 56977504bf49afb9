#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmoor {

/// One display configuration transaction: changes are collected and take effect together on `complete()`,
/// for the current login session only. Dropping it without completing abandons the changes.
class DisplayConfiguration {
public:
    virtual ~DisplayConfiguration() = default;
    /// Moves a display's top-left corner, in global display coordinates; its mode stays.
    virtual void setOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) = 0;
    /// Makes a display the main one.
    virtual void setMain(std::uint32_t display) = 0;
    /// Makes `display` show what `source` shows, at its origin and size; none ends the mirroring and puts the
    /// display back as it was before.
    virtual void setMirror(std::uint32_t display, std::optional<std::uint32_t> source) = 0;
    /// Gives the area every display lies in this size once the displays are laid out, or the size they need
    /// where that is larger; nothing where the window system keeps no such area.
    virtual void setDesktopSize(DisplaySize size) { (void)size; }
    /// Applies every change; false when any of them failed (an unknown display included).
    virtual bool complete() = 0;
};

/// Begins display configuration transactions.
class DisplayConfigurator {
public:
    virtual ~DisplayConfigurator() = default;
    /// None when a configuration cannot begin.
    virtual std::unique_ptr<DisplayConfiguration> begin() = 0;
};

} // namespace quillmoor
