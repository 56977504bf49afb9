#pragma once

#include <string>
#include <vector>

namespace quillmoor::bench {

/// The size of a display a pipeline runs on, in pixels.
struct FrameSize {
    int width = 0;
    int height = 0;

    /// "1920x1080,2560x1440": each size at least 64 and at most 8192 a side, odd numbers rounded down to even.
    /// Throws std::invalid_argument.
    static std::vector<FrameSize> parseList(const std::string& text);
};

} // namespace quillmoor::bench
