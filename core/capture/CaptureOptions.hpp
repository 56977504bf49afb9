#pragma once

#include "platform/base/ColorSpace.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// What to capture: one display, at most `fps` frames a second, in one pixel format and size.
struct CaptureOptions {
    struct Size {
        int width = 0;
        int height = 0;
    };

    std::uint32_t displayID = 0;
    int fps = 60;
    /// Whether the pointer is drawn into the frames.
    bool showsCursor = false;
    /// '420f' (NV12) or 'xf22' (P210), as `pixelFormat(Chroma)` gives.
    std::uint32_t pixelFormat = 0;
    /// Absent: the display's own pixel size.
    std::optional<Size> size;
    /// X framebuffers carry no colour tag: pixels are delivered as sRGB whatever is asked; the tag is the
    /// encoder's business.
    ColorSpace colorSpace = ColorSpace::sRGB;
};

} // namespace quillmoor
