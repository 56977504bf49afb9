#include "platform/media/PixelBuffer.hpp"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace quillmoor {

namespace {

// Rows start on cache-line boundaries so that SIMD converters and codecs read them whole.
constexpr int rowAlignment = 64;

int aligned(int bytes) { return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment; }

int halfUp(int value) { return (value + 1) / 2; }

} // namespace

bool PixelFormat::isSupported(std::uint32_t format) {
    return format == bgrx || format == nv12FullRange || format == p210FullRange;
}

void PixelBuffer::Free::operator()(std::uint8_t* memory) const { std::free(memory); }

PixelBuffer::PixelBuffer(std::uint32_t pixelFormat, int width, int height)
    : format_(pixelFormat), width_(width), height_(height) {
    if (!PixelFormat::isSupported(pixelFormat)) throw std::invalid_argument("unsupported pixel format");
    if (width < 1 || height < 1 || width > maximumDimension || height > maximumDimension)
        throw std::invalid_argument("pixel buffer size out of range: " + std::to_string(width) + "x" +
                                    std::to_string(height));
    if (pixelFormat == PixelFormat::bgrx) {
        planeCount_ = 1;
        planes_[0] = {nullptr, aligned(width * 4), height};
    } else if (pixelFormat == PixelFormat::nv12FullRange) {
        planeCount_ = 2;
        planes_[0] = {nullptr, aligned(width), height};
        planes_[1] = {nullptr, aligned(halfUp(width) * 2), halfUp(height)};
    } else {
        planeCount_ = 2;
        planes_[0] = {nullptr, aligned(width * 2), height};
        planes_[1] = {nullptr, aligned(halfUp(width) * 4), height};
    }
    std::size_t total = 0;
    for (int i = 0; i < planeCount_; ++i) total += std::size_t(planes_[i].bytesPerRow) * std::size_t(planes_[i].height);
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(rowAlignment, total));
    if (!memory) throw std::bad_alloc();
    memory_.reset(memory);
    std::size_t offset = 0;
    for (int i = 0; i < planeCount_; ++i) {
        planes_[i].data = memory + offset;
        offset += std::size_t(planes_[i].bytesPerRow) * std::size_t(planes_[i].height);
    }
}

} // namespace quillmoor
