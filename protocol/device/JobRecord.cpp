#include "protocol/device/JobRecord.hpp"

namespace quillmoor {

void JobRecord::add(std::shared_ptr<FileTask> task) {
    task->index = static_cast<int>(tasks.size());
    tasks.push_back(std::move(task));
    ++unsettled;
}

std::vector<std::filesystem::path> JobRecord::localItems() const {
    std::vector<std::filesystem::path> items;
    if (const auto* local = std::get_if<LocalSources>(&sources)) items = local->urls;
    if (const auto* local = std::get_if<LocalDestination>(&destination)) items.push_back(local->url);
    return items;
}

} // namespace quillmoor
