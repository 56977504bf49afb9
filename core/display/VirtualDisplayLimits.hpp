#pragma once

#include "protocol/messages/DisplayGeometry.hpp"

namespace quillmoor {

/// The shapes a virtual display may take. Geometries come from devices and command lines unchecked; anything
/// outside these bounds is refused before a display is made: each side 64 to 8192 pixels (points × scale),
/// scale 1 to 3, refresh 1 to 240 Hz.
bool isWithinVirtualDisplayLimits(const DisplayGeometry& geometry);

} // namespace quillmoor
