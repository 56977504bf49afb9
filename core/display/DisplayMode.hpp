#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmoor::arrangement {

/// How the physical displays are arranged around a virtual display. Its own namespace because the screen
/// layer's `quillmoor::DisplayMode` (a display's pixel and point widths) already holds the plain name.
enum class DisplayMode {
    /// The virtual display is added beside the others; nothing is rearranged.
    extend,
    /// The virtual display becomes the main display at the origin, the physical ones follow to its right, and
    /// windows move onto it.
    takeover,
    /// Every physical display shows the virtual display.
    mirror,
};

inline constexpr std::array<DisplayMode, 3> allDisplayModes{DisplayMode::extend, DisplayMode::takeover,
                                                            DisplayMode::mirror};

std::string_view rawValue(DisplayMode mode);
/// Only the exact raw values name a mode.
std::optional<DisplayMode> displayModeFromRaw(std::string_view raw);

} // namespace quillmoor::arrangement
