#include "platform/system/ProgramFolder.hpp"

namespace quillmoor::ProgramFolder {

std::filesystem::path path() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

} // namespace quillmoor::ProgramFolder
