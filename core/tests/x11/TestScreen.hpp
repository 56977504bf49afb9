#pragma once

// The size of the private X server the X11 tests start.
namespace quillmoor::testing {

inline constexpr int screenWidth = 640;
inline constexpr int screenHeight = 360;

} // namespace quillmoor::testing
