#include "Vantory_Server/engine/BitrateOvershoot.hpp"

#include <algorithm>

namespace quillmoor {
namespace {

double bytesIn(Clock::Duration duration, std::int64_t bitrate) {
    return std::chrono::duration<double>(duration).count() * double(bitrate) / 8;
}

} // namespace

void BitrateOvershoot::add(std::int64_t bytes, Clock::TimePoint now, std::int64_t bitrate) {
    if (last_ && now > *last_) ahead_ = std::max(0.0, ahead_ - bytesIn(now - *last_, bitrate));
    if (!last_ || now > *last_) last_ = now;
    ahead_ += double(bytes);
}

bool BitrateOvershoot::exceeds(Clock::Duration span, std::int64_t bitrate) const {
    return ahead_ > bytesIn(span, bitrate);
}

void BitrateOvershoot::reset() {
    ahead_ = 0;
    last_.reset();
}

} // namespace quillmoor
