#pragma once

#include "protocol/messages/FileLocation.hpp"

#include <string>
#include <vector>

namespace quillmoor::FilePlaces {

/// The starting places offered to a device: home, the user's Desktop, Documents and Downloads folders (as the
/// XDG user-dirs file names them), the applications and cloud folders where they exist, and mounted removable
/// volumes. Places missing on this machine are left out.
std::vector<FileLocation> locations(const std::string& home);

/// The path the user-dirs file gives for `key` (e.g. "XDG_DESKTOP_DIR"), or home + `fallback`.
std::string userFolder(const std::string& home, const std::string& userDirsText, const std::string& key,
                       const std::string& fallback);

/// Mount points of user volumes (below /media, /run/media or /mnt) in a mountinfo text, in its order.
std::vector<std::string> volumeMountPoints(const std::string& mountInfoText);

} // namespace quillmoor::FilePlaces
