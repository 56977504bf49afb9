#include "platform/quic/ReceiveWindow.hpp"

#include <algorithm>

namespace quillmoor {

ReceiveWindow::ReceiveWindow(std::uint64_t floor, std::uint64_t ceiling, Clock::duration span)
    : floor_(floor), ceiling_(std::max(floor, ceiling)), span_(span), limit_(floor) {}

std::uint64_t ReceiveWindow::size() const { return std::clamp(recentBytes_, floor_, ceiling_); }

std::uint64_t ReceiveWindow::took(std::uint64_t bytes, Clock::time_point now) {
    taken_ += bytes;
    recent_.emplace_back(now, bytes);
    recentBytes_ += bytes;
    while (!recent_.empty() && recent_.front().first < now - span_) {
        recentBytes_ -= recent_.front().second;
        recent_.pop_front();
    }
    const std::uint64_t limit = taken_ + size();
    if (limit <= limit_) return 0;
    const std::uint64_t moved = limit - limit_;
    limit_ = limit;
    return moved;
}

} // namespace quillmoor
