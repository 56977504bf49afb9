#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>

namespace quillmoor {

/// Where the pointer is and which cursor image it shows, in fractions of the display.
struct CursorUpdate {
    static constexpr std::size_t size = 29;

    std::uint32_t imageID = 0;
    /// Outside 0...1 when the pointer is off the display.
    float x = 0;
    float y = 0;
    /// The image's size as fractions of the display's width and height.
    float widthFraction = 0;
    float heightFraction = 0;
    /// The hot spot as fractions of the image's width and height.
    float hotspotX = 0;
    float hotspotY = 0;
    bool visible = false;

    Bytes encoded() const;
    /// Throws `ProtocolError::truncated`. Any non-zero visibility byte reads as visible.
    static CursorUpdate decode(ByteView payload);

    bool operator==(const CursorUpdate&) const = default;
};

} // namespace quillmoor
