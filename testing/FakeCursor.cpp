#include "testing/FakeCursor.hpp"

namespace quillmoor::testing {

std::optional<PointerLocation> FakeCursor::pointerLocation() {
    std::lock_guard lock(mutex);
    ++locationReads;
    return location;
}

std::optional<std::uint32_t> FakeCursor::cursorSeed() {
    std::lock_guard lock(mutex);
    return seed;
}

std::optional<CursorImage> FakeCursor::currentCursorImage() {
    std::lock_guard lock(mutex);
    ++imageReads;
    return image;
}

} // namespace quillmoor::testing
