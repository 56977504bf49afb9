#include "core/display/DisplayMode.hpp"

namespace quillmoor::arrangement {

std::string_view rawValue(DisplayMode mode) {
    switch (mode) {
    case DisplayMode::extend: return "extend";
    case DisplayMode::takeover: return "takeover";
    case DisplayMode::mirror: return "mirror";
    }
    return "extend";
}

std::optional<DisplayMode> displayModeFromRaw(std::string_view raw) {
    for (DisplayMode mode : allDisplayModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

} // namespace quillmoor::arrangement
