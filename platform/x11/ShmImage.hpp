#pragma once

#include <cstdint>
#include <memory>

namespace quillmoor {

class X11Connection;

/// A System V shared-memory segment attached to the X server, sized for one rectangle of 32-bit pixels.
/// The server writes the pixels straight into it, so reading the screen costs one copy.
class ShmImage {
public:
    /// Throws PlatformError when the segment cannot be made or attached.
    ShmImage(std::shared_ptr<X11Connection> connection, int width, int height);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    /// Reads width × height pixels of the root window from (x, y). False when the server refused.
    bool read(int x, int y);

    std::uint8_t* data() const { return memory_; }
    int bytesPerRow() const { return width_ * 4; }

private:
    std::shared_ptr<X11Connection> connection_;
    int width_;
    int height_;
    std::uint32_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
};

} // namespace quillmoor
