#pragma once

// Buffers a benchmark times its work on are faulted in before the timing starts: otherwise a figure depends on
// whether an earlier benchmark left pages mapped, not on the work.

#include "platform/media/PixelBuffer.hpp"

#include <cstddef>
#include <cstdint>

namespace quillmoor::bench {

/// Touches every page of the bytes, keeping their contents.
inline void prefault(void* data, std::size_t size) {
    auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = bytes[at];
    if (size) bytes[size - 1] = bytes[size - 1];
}

template <typename Container>
    requires requires(Container& c) { c.data(), c.size(); }
void prefault(Container& container) {
    prefault(container.data(), container.size() * sizeof(*container.data()));
}

inline void prefault(const PixelBuffer& frame) {
    for (int i = 0; i < frame.planeCount(); ++i)
        prefault(frame.plane(i).data, std::size_t(frame.plane(i).bytesPerRow) * std::size_t(frame.plane(i).height));
}

} // namespace quillmoor::bench
