#pragma once

#include <cstdint>

namespace quillmoor::testing {

/// The bytes this process's allocator has handed out and not had back. Under a sanitizer this is the
/// sanitizer's own count: resident memory there also holds the blocks it keeps aside after they are freed, so
/// it grows with every allocation, freed or not.
std::int64_t heapInUse();

} // namespace quillmoor::testing
