#pragma once

#include "platform/screen/CursorSource.hpp"

#include <cstdint>

namespace quillmoor {

/// Source-over of a premultiplied ARGB cursor onto BGRX pixels, its top-left corner at (left, top) in the
/// image, clipped to the image.
void blendCursor(std::uint8_t* pixels, int bytesPerRow, int width, int height, const CursorImage& cursor, int left,
                 int top);

} // namespace quillmoor
