#include "platform/x11/CursorBlend.hpp"

#include <algorithm>

namespace quillmoor {

void blendCursor(std::uint8_t* pixels, int bytesPerRow, int width, int height, const CursorImage& cursor, int left,
                 int top) {
    for (int row = 0; row < cursor.height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= height) continue;
        for (int column = 0; column < cursor.width; ++column) {
            const int x = left + column;
            if (x < 0 || x >= width) continue;
            const std::uint32_t word = cursor.argb[std::size_t(row) * std::size_t(cursor.width) + std::size_t(column)];
            const unsigned alpha = word >> 24;
            if (alpha == 0) continue;
            std::uint8_t* p = pixels + std::ptrdiff_t(y) * bytesPerRow + std::ptrdiff_t(x) * 4;
            const unsigned keep = 255 - alpha;
            p[0] = std::uint8_t(std::min(255u, (word & 0xFF) + (p[0] * keep + 127) / 255));
            p[1] = std::uint8_t(std::min(255u, ((word >> 8) & 0xFF) + (p[1] * keep + 127) / 255));
            p[2] = std::uint8_t(std::min(255u, ((word >> 16) & 0xFF) + (p[2] * keep + 127) / 255));
        }
    }
}

} // namespace quillmoor
