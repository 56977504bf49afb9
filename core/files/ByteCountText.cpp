#include "core/files/ByteCountText.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

namespace quillmoor {

std::string byteCountText(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (std::llabs(bytes) == 1) return fmt::format("{} byte", bytes);
    if (std::llabs(bytes) < 1000) return fmt::format("{} bytes", bytes);
    constexpr std::array<const char*, 5> units{"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (std::abs(value) >= 999.5 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    // Whole kilobytes, one decimal for megabytes, two beyond.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit];
}

} // namespace quillmoor
