#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// The cursor's image as the window system keeps it: premultiplied ARGB words, rows packed, top row first.
struct CursorImage {
    int width = 0;
    int height = 0;
    /// The hot spot, in pixels from the top-left corner.
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint32_t> argb;

    /// Straight-alpha RGBA bytes, as PNG stores them.
    std::vector<std::uint8_t> unpremultipliedRGBA() const;
};

struct PointerLocation {
    double x = 0, y = 0;
};

/// The pointer and the cursor it shows, in global display coordinates.
class CursorSource {
public:
    virtual ~CursorSource() = default;
    /// None when the position cannot be read.
    virtual std::optional<PointerLocation> pointerLocation() = 0;
    /// A number that changes whenever the cursor changes; none when the system offers no such number.
    virtual std::optional<std::uint32_t> cursorSeed() = 0;
    /// None when the image cannot be read.
    virtual std::optional<CursorImage> currentCursorImage() = 0;
};

} // namespace quillmoor
