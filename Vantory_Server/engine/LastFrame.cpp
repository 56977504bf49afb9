#include "Vantory_Server/engine/LastFrame.hpp"

namespace quillmoor {

bool LastFrame::admit(const std::shared_ptr<const PixelBuffer>& frame, MediaTime pts, bool remember) {
    std::lock_guard guard(lock_);
    if (lastSubmitted_.isValid() && !isLater(pts, lastSubmitted_)) return false;
    lastSubmitted_ = pts;
    if (remember) frame_ = frame;
    return true;
}

void LastFrame::forget() {
    std::lock_guard guard(lock_);
    frame_.reset();
}

std::shared_ptr<const PixelBuffer> LastFrame::frame() const {
    std::lock_guard guard(lock_);
    return frame_;
}

bool LastFrame::isLater(MediaTime a, MediaTime b) {
    if (a.timescale == b.timescale) return a.value > b.value;
    // A long double's 64-bit mantissa holds every microsecond of a century.
    return static_cast<long double>(a.value) / a.timescale > static_cast<long double>(b.value) / b.timescale;
}

} // namespace quillmoor
