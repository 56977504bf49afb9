#pragma once

// A pointer placed anywhere, off every display included, and a cursor image and seed the test sets; counts
// its reads so a test sees how often the source was asked.

#include "platform/screen/CursorSource.hpp"

#include <mutex>

namespace quillmoor::testing {

class FakeCursor final : public CursorSource {
public:
    std::optional<PointerLocation> pointerLocation() override;
    std::optional<std::uint32_t> cursorSeed() override;
    std::optional<CursorImage> currentCursorImage() override;

    std::mutex mutex;
    std::optional<PointerLocation> location = PointerLocation{960, 540};
    std::optional<std::uint32_t> seed = 1;
    std::optional<CursorImage> image;
    int locationReads = 0, imageReads = 0;
};

} // namespace quillmoor::testing
