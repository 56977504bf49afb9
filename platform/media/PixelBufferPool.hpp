#pragma once

#include "platform/media/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quillmoor {

/// The pool could not be made: "frame pool create failed: <status>", with a negative errno value as status.
class PixelBufferPoolError : public std::runtime_error {
public:
    explicit PixelBufferPoolError(int status);
    int status() const { return status_; }

private:
    int status_;
};

/// At most `capacity` frames of one format and size alive at once. A frame goes back to the pool when its
/// last reference is dropped, so a consumer that holds every frame makes `take()` come back empty instead of
/// letting memory grow. Frames may outlive the pool.
class PixelBufferPool {
public:
    /// Throws PixelBufferPoolError for an unsupported format, a size out of range or a capacity below 1.
    static std::shared_ptr<PixelBufferPool> create(std::uint32_t pixelFormat, int width, int height, int capacity);

    /// A free frame (its pixels are whatever they were), or none when `capacity` frames are held.
    std::shared_ptr<PixelBuffer> take();

    std::uint32_t pixelFormat() const;
    int width() const;
    int height() const;
    int capacity() const;
    /// Frames handed out and not yet returned.
    int inUse() const;

    struct State;

private:
    explicit PixelBufferPool(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace quillmoor
