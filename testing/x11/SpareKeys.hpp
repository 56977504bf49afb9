#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillmoor::testing::SpareKeys {

/// The keys of the X server's keyboard that hold no keysym, as `xmodmap` lists them.
std::vector<int> list(const std::string& displayName);

/// Gives every spare key but the first `count` a keysym of its own (F35), so that a text soon needs more keys
/// than are spare.
void keepOnly(const std::string& displayName, std::size_t count);

} // namespace quillmoor::testing::SpareKeys
