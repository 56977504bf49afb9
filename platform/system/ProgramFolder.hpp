#pragma once

#include <filesystem>

namespace quillmoor::ProgramFolder {

/// The folder of the running executable, symbolic links resolved, where the files shipped with the program
/// are installed beside it; empty when it cannot be found.
std::filesystem::path path();

} // namespace quillmoor::ProgramFolder
