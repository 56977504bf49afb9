#pragma once

#include "platform/base/Chroma.hpp"
#include "platform/media/PixelBuffer.hpp"

#include <memory>
#include <stdexcept>

namespace quillmoor {

class PixelBufferPool;

/// "frame pool create failed: <status>"
class SyntheticError : public std::runtime_error {
public:
    enum class Kind { poolCreateFailed };
    static SyntheticError poolCreateFailed(int status);
    Kind kind() const { return Kind::poolCreateFailed; }
    int status() const { return status_; }

private:
    SyntheticError(int status, const std::string& description) : std::runtime_error(description), status_(status) {}
    int status_;
};

/// Test frames of one size and chroma, from a pool, filled with a pattern that moves with the frame number:
/// row r of every plane holds the byte (frame × 7 + r) mod 256 across its whole stride.
class SyntheticSource {
public:
    /// 'xf22' frames for `yuv422_10`, '420f' otherwise. Throws SyntheticError.
    SyntheticSource(int width, int height, Chroma chroma);
    ~SyntheticSource();

    /// None when every frame of the pool is still held.
    std::shared_ptr<PixelBuffer> next(int frame);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::shared_ptr<PixelBufferPool> pool_;
};

} // namespace quillmoor
