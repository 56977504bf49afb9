#pragma once

#include <cstdint>
#include <vector>

namespace quillmoor {

/// One still image of a display: BGRX pixels (4 bytes each, the fourth unused), rows packed, top row first.
struct DisplayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;
};

/// Takes single still images of displays, for tools that want one picture rather than a stream.
class DisplaySnapshotter {
public:
    virtual ~DisplaySnapshotter() = default;
    /// The whole display at its own size, the cursor drawn in when `showsCursor`. Throws PlatformError when
    /// the display is gone or cannot be read.
    virtual DisplayImage capture(std::uint32_t displayID, bool showsCursor) = 0;
    /// Whether this process may read the screen at all.
    virtual bool isPermitted() = 0;
};

} // namespace quillmoor
