#include "platform/media/PixelBufferPool.hpp"

#include "platform/runtime/BoundedPool.hpp"

#include <cerrno>
#include <string>

namespace quillmoor {

PixelBufferPoolError::PixelBufferPoolError(int status)
    : std::runtime_error("frame pool create failed: " + std::to_string(status)), status_(status) {}

struct PixelBufferPool::State {
    std::uint32_t format;
    int width;
    int height;
    BoundedPool<PixelBuffer> frames;
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::uint32_t pixelFormat, int width, int height,
                                                         int capacity) {
    if (!PixelFormat::isSupported(pixelFormat) || capacity < 1 || width < 1 || height < 1 ||
        width > PixelBuffer::maximumDimension || height > PixelBuffer::maximumDimension)
        throw PixelBufferPoolError(-EINVAL);
    auto state = std::make_shared<State>(State{pixelFormat, width, height, BoundedPool<PixelBuffer>(capacity)});
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(std::move(state)));
}

PixelBufferPool::PixelBufferPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    return state_->frames.take(
        [&] { return std::make_unique<PixelBuffer>(state_->format, state_->width, state_->height); });
}

std::uint32_t PixelBufferPool::pixelFormat() const { return state_->format; }
int PixelBufferPool::width() const { return state_->width; }
int PixelBufferPool::height() const { return state_->height; }
int PixelBufferPool::capacity() const { return state_->frames.capacity(); }
int PixelBufferPool::inUse() const { return state_->frames.inUse(); }

} // namespace quillmoor
