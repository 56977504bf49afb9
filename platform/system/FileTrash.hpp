#pragma once

#include <string>

namespace quillmoor::FileTrash {

/// Moves the item at `path` into the Trash as desktops on this system share it: the home trash under
/// `dataHome` for items on the same file system, else the `.Trash-<uid>` folder at the top of the item's
/// own volume. `dataHome` and the trash folders are made when missing. Throws `std::system_error` (with the
/// errno of what failed) when it cannot.
void moveToTrash(const std::string& path, const std::string& dataHome);

/// Percent-encodes a path for a trash info file (unreserved characters and '/' stay as they are).
std::string encodePath(const std::string& path);

} // namespace quillmoor::FileTrash
