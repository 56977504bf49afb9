#include "protocol/streams/DataSource.hpp"

#include <algorithm>

namespace quillmoor {

Bytes DataSource::read(std::uint64_t at, std::int64_t count) {
    if (at >= data_.size() || count <= 0) return {};
    const std::uint64_t end = std::min<std::uint64_t>(data_.size(), at + static_cast<std::uint64_t>(count));
    return Bytes(data_.begin() + static_cast<std::ptrdiff_t>(at), data_.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace quillmoor
