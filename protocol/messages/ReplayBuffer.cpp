#include "protocol/messages/ReplayBuffer.hpp"

#include <algorithm>

namespace quillmoor {

ReplayBuffer::ReplayBuffer(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 1)) {}

void ReplayBuffer::append(ByteView data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    const std::size_t capacity = static_cast<std::size_t>(capacity_);
    if (bytes_.size() <= capacity) return;
    // Dropping at least a quarter at a time keeps the cost of moving the kept bytes down rare.
    const std::size_t overflow = bytes_.size() - capacity;
    const std::size_t drop = std::min(std::max(overflow, capacity / 4), bytes_.size());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += drop;
}

ReplayBuffer::Replay ReplayBuffer::since(std::uint64_t offset) const {
    const std::uint64_t from = std::clamp(offset, start_, end());
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(from - start_);
    return Replay{from, Bytes(first, bytes_.end()), offset < start_};
}

} // namespace quillmoor
