#include "bench/capture_encode/FrameSize.hpp"

#include <cstdio>
#include <stdexcept>

namespace quillmoor::bench {

std::vector<FrameSize> FrameSize::parseList(const std::string& text) {
    std::vector<FrameSize> sizes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(',', start);
        const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int width = 0, height = 0;
        if (std::sscanf(item.c_str(), "%dx%d", &width, &height) != 2 || width < 64 || height < 64 || width > 8192 ||
            height > 8192)
            throw std::invalid_argument("bad size: " + item);
        sizes.push_back({width & ~1, height & ~1});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return sizes;
}

} // namespace quillmoor::bench
