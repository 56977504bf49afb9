#include "platform/media/ImageScaler.hpp"

#include <libyuv/scale_argb.h>

namespace quillmoor::ImageScaler {

std::vector<std::uint8_t> scale32(std::vector<std::uint8_t> pixels, int width, int height, int toWidth,
                                  int toHeight) {
    if (width < 1 || height < 1 || toWidth < 1 || toHeight < 1) return {};
    if (pixels.size() != std::size_t(width) * std::size_t(height) * 4) return {};
    if (width == toWidth && height == toHeight) return pixels;
    std::vector<std::uint8_t> out(std::size_t(toWidth) * std::size_t(toHeight) * 4);
    const int status = libyuv::ARGBScale(pixels.data(), width * 4, width, height, out.data(), toWidth * 4, toWidth,
                                         toHeight, libyuv::kFilterBox);
    if (status != 0) return {};
    return out;
}

} // namespace quillmoor::ImageScaler
