#include "protocol/device/FileTask.hpp"

namespace quillmoor {

std::string FileTask::sourceName() const {
    if (const auto* upload = std::get_if<Upload>(&kind)) return upload->local.filename().string();
    return std::filesystem::path(std::get<Download>(kind).remote).filename().string();
}

} // namespace quillmoor
