#include "platform/screen/CursorSource.hpp"

namespace quillmoor {

std::vector<std::uint8_t> CursorImage::unpremultipliedRGBA() const {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(argb.size() * 4);
    for (std::uint32_t word : argb) {
        const unsigned alpha = word >> 24;
        auto straight = [alpha](unsigned premultiplied) -> std::uint8_t {
            if (alpha == 0) return 0;
            // Round to nearest; a channel above its alpha (not valid premultiplied data) saturates.
            const unsigned value = (premultiplied * 255 + alpha / 2) / alpha;
            return std::uint8_t(value > 255 ? 255 : value);
        };
        rgba.push_back(straight((word >> 16) & 0xFF));
        rgba.push_back(straight((word >> 8) & 0xFF));
        rgba.push_back(straight(word & 0xFF));
        rgba.push_back(std::uint8_t(alpha));
    }
    return rgba;
}

} // namespace quillmoor
