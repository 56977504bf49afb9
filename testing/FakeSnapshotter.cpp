#include "testing/FakeSnapshotter.hpp"

#include <cstddef>

namespace quillmoor::testing {

DisplayImage FakeSnapshotter::capture(std::uint32_t, bool) {
    DisplayImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
    for (std::size_t i = 0; i < image.bgrx.size(); i += 4) image.bgrx[i] = (i / 4) % 2 ? 255 : 0;
    return image;
}

} // namespace quillmoor::testing
