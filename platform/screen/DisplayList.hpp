#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// A rectangle in global display coordinates: points, origin at the top-left of the main display.
struct DisplayRect {
    double x = 0, y = 0, width = 0, height = 0;

    /// Half-open on the right and bottom edges, as a pixel grid is.
    bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const DisplayRect&) const = default;
};

/// A display's width and height in points.
struct DisplaySize {
    double width = 0, height = 0;
    bool operator==(const DisplaySize&) const = default;
};

/// The display's current mode: its width in pixels and in points.
struct DisplayMode {
    std::int64_t pixelWidth = 0;
    std::int64_t pointWidth = 0;
};

struct DisplayInfo {
    std::uint32_t displayID = 0;
    DisplayRect bounds;
    std::optional<DisplayMode> mode;
};

/// The displays that can be captured.
class DisplayList {
public:
    virtual ~DisplayList() = default;
    /// Every active display, in the window system's order. Throws PlatformError when they cannot be read.
    virtual std::vector<DisplayInfo> displays() = 0;
    /// One display's bounds; none when it is gone. Cheap enough to ask on every pointer sample.
    virtual std::optional<DisplayRect> bounds(std::uint32_t displayID) = 0;
    /// The main display: the one the system names primary, else the one at the origin, else the first.
    virtual std::optional<std::uint32_t> mainDisplayID() = 0;
    /// The size of the area every display lies in, where the window system keeps one of its own (the X screen);
    /// none where it does not. Throws PlatformError when it cannot be read.
    virtual std::optional<DisplaySize> desktopSize() { return std::nullopt; }
};

} // namespace quillmoor
