#pragma once

#include <filesystem>

namespace quillmoor::SupportFolder {

/// Where the user's data lives: `$XDG_DATA_HOME` when that is an absolute path, else `~/.local/share`.
std::filesystem::path dataHome();

/// The program's own folder for stored files: "Quillmoor" inside `$XDG_DATA_HOME` when that is an absolute
/// path, else inside `~/.local/share`. Worked out anew on each call, so a changed environment is seen.
std::filesystem::path path();

/// The user's home folder: `$HOME` when set, else the password database's entry; empty when neither names one.
std::filesystem::path home();

/// Creates `folder` with any missing parents, each made with mode 0700. An existing folder is left as it is.
/// Throws `std::filesystem::filesystem_error` when a folder cannot be made.
void create(const std::filesystem::path& folder);

} // namespace quillmoor::SupportFolder
