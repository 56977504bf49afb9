#pragma once

#include <string>
#include <vector>

namespace quillmoor::testing::KeyboardMap {

/// The X server's whole keyboard description, as `xkbcomp` writes it.
std::string described(const std::string& displayName);

/// Waits (a bounded real time) until the keyboard is described as `wanted` again.
bool becomes(const std::string& displayName, const std::string& wanted);

/// Takes every keysym of `keysyms` (names, as "Alt_L") off the keyboard, leaving each key that carried one of
/// them without any, and empties the modifier `modifier` (as `xmodmap` names it: "shift", "mod1"...; none when
/// empty).
void takeOff(const std::string& displayName, const std::vector<std::string>& keysyms, const std::string& modifier);

} // namespace quillmoor::testing::KeyboardMap
