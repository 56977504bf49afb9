#include "core/capture/SyntheticSource.hpp"

#include "platform/media/PixelBufferPool.hpp"

#include <cstring>

namespace quillmoor {

namespace {

// Enough for an encoder holding a few frames in flight; a consumer that holds more gets nothing back.
constexpr int poolCapacity = 8;

} // namespace

SyntheticError SyntheticError::poolCreateFailed(int status) {
    return {status, "frame pool create failed: " + std::to_string(status)};
}

SyntheticSource::SyntheticSource(int width, int height, Chroma chroma) : width_(width), height_(height) {
    try {
        pool_ = PixelBufferPool::create(pixelFormat(chroma), width, height, poolCapacity);
    } catch (const PixelBufferPoolError& error) {
        throw SyntheticError::poolCreateFailed(error.status());
    }
}

SyntheticSource::~SyntheticSource() = default;

std::shared_ptr<PixelBuffer> SyntheticSource::next(int frame) {
    auto buffer = pool_->take();
    if (!buffer) return nullptr;
    for (int index = 0; index < buffer->planeCount(); ++index) {
        const auto& plane = buffer->plane(index);
        for (int row = 0; row < plane.height; ++row) {
            // Computed in 64 bits and reduced, so any frame number (negative too) gives a byte.
            const auto value = std::uint8_t(((std::int64_t(frame) * 7 + row) % 256 + 256) % 256);
            std::memset(plane.data + std::ptrdiff_t(row) * plane.bytesPerRow, value, std::size_t(plane.bytesPerRow));
        }
    }
    return buffer;
}

} // namespace quillmoor
