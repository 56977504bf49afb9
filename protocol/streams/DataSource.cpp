#include "protocol/streams/DataSource.hpp"

#include <algorithm>

namespace quillmoor {

std::size_t DataSource::read(std::uint64_t at, std::span<std::uint8_t> into) {
    if (at >= data_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(data_.size() - static_cast<std::size_t>(at), into.size());
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
    return count;
}

} // namespace quillmoor
