#pragma once

#include <cstdint>

namespace quillmoor {

class X11Connection;

/// Gives the screen a new size in pixels, keeping the resolution the server stated when we connected: its size
/// in millimetres grows with the pixels. False when the server refused it.
bool resizeScreenKeepingResolution(X11Connection& connection, std::uint16_t width, std::uint16_t height);

} // namespace quillmoor
