#include "platform/media/PixelBufferPool.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor {

PixelBufferPoolError::PixelBufferPoolError(int status)
    : std::runtime_error("frame pool create failed: " + std::to_string(status)), status_(status) {}

struct PixelBufferPool::State {
    std::uint32_t format;
    int width;
    int height;
    int capacity;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    int inUse = 0;

    void giveBack(PixelBuffer* buffer) {
        std::lock_guard lock(mutex);
        --inUse;
        free.emplace_back(buffer);
    }
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::uint32_t pixelFormat, int width, int height,
                                                         int capacity) {
    if (!PixelFormat::isSupported(pixelFormat) || capacity < 1 || width < 1 || height < 1 ||
        width > PixelBuffer::maximumDimension || height > PixelBuffer::maximumDimension)
        throw PixelBufferPoolError(-EINVAL);
    auto state = std::make_shared<State>();
    state->format = pixelFormat;
    state->width = width;
    state->height = height;
    state->capacity = capacity;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(std::move(state)));
}

PixelBufferPool::PixelBufferPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->inUse >= state_->capacity) return nullptr;
        if (!state_->free.empty()) {
            buffer = std::move(state_->free.back());
            state_->free.pop_back();
        }
        ++state_->inUse;
    }
    if (!buffer) {
        try {
            buffer = std::make_unique<PixelBuffer>(state_->format, state_->width, state_->height);
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            --state_->inUse;
            throw;
        }
    }
    // The deleter keeps the state alive, so a frame still held downstream after the pool is gone returns safely.
    return std::shared_ptr<PixelBuffer>(buffer.release(),
                                        [state = state_](PixelBuffer* returned) { state->giveBack(returned); });
}

std::uint32_t PixelBufferPool::pixelFormat() const { return state_->format; }
int PixelBufferPool::width() const { return state_->width; }
int PixelBufferPool::height() const { return state_->height; }
int PixelBufferPool::capacity() const { return state_->capacity; }

int PixelBufferPool::inUse() const {
    std::lock_guard lock(state_->mutex);
    return state_->inUse;
}

} // namespace quillmoor
