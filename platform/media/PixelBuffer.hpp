#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmoor {

/// The pixel formats frames travel in, as four-character codes.
namespace PixelFormat {
/// 32-bit B, G, R, X bytes per pixel: what the X server hands out.
inline constexpr std::uint32_t bgrx = 0x42475241; // 'BGRA'
/// NV12, full range: a Y plane and an interleaved Cb/Cr plane at half width and half height.
inline constexpr std::uint32_t nv12FullRange = 0x34323066; // '420f'
/// P210, full range: 16-bit samples holding 10 bits in their upper bits; Y, then Cb/Cr at half width, full height.
inline constexpr std::uint32_t p210FullRange = 0x78663232; // 'xf22'

bool isSupported(std::uint32_t format);
} // namespace PixelFormat

/// One frame's pixels in one aligned allocation: one plane for BGRX, two for the YUV formats. The planes'
/// addresses and strides are what an encoder hands to its codec, so frames pass on without copying.
class PixelBuffer {
public:
    struct Plane {
        std::uint8_t* data = nullptr;
        int bytesPerRow = 0;
        int height = 0;
    };

    /// Throws std::invalid_argument for an unsupported format or a size outside 1...16384.
    PixelBuffer(std::uint32_t pixelFormat, int width, int height);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::uint32_t pixelFormat() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return planeCount_; }
    const Plane& plane(int index) const { return planes_.at(std::size_t(index)); }

    static constexpr int maximumDimension = 16384;

private:
    struct Free {
        void operator()(std::uint8_t* memory) const;
    };

    std::uint32_t format_;
    int width_;
    int height_;
    int planeCount_ = 0;
    std::array<Plane, 2> planes_{};
    std::unique_ptr<std::uint8_t, Free> memory_;
};

} // namespace quillmoor
