// Planning a copy from the Mac: each top-level entry decided against the local folder, its files from the
// Mac's listing, and every local folder made before any file arrives.

#include "platform/system/LocalFolder.hpp"
#include "protocol/device/TransferFailure.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <algorithm>
#include <system_error>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

/// One component of a local path: names and relative paths come from the Mac, and none of them may lead
/// out of the folder the person chose.
bool usableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool usableRelativePath(const std::string& relative) {
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find('/', start);
        if (!usableName(relative.substr(start, end - start))) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string unusableLine(const std::string& name) { return name + ": Its name cannot be used on this device."; }

/// Follows a link at the path, so a link that points nowhere counts as nothing.
std::optional<bool> existingIsFolder(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) return std::nullopt;
    return fs::is_directory(status);
}


} // namespace

void TransferQueue::planDownload(const FileEntry& entry, int index, const fs::path& folder,
                                 const PlanRequest& request, Plan& plan) const {
    if (entry.kind == FileEntry::Kind::symlink) return plan.failures.push_back(TransferFailure::linkLine(entry.name));
    if (!usableName(entry.name)) return plan.failures.push_back(unusableLine(entry.name));
    Placing placing{index, entry.name, isFolderKind(entry.kind), false};
    placing.lookUp = [&](const std::string& candidate) { return existingIsFolder(folder / candidate); };
    placing.removeExisting = [&](const std::string& candidate) { removeLocal(folder / candidate); };
    const auto decision = decide(placing, request, plan);
    if (!decision) return;
    plan.top.push_back({index, entry.path, placing.sourceIsFolder});
    const auto task = [&](const FileEntry& file, const std::string& relative) {
        if (!plan.claim((folder / relative).string(), relative)) return;
        plan.tasks.push_back(std::make_shared<FileTask>(index, FileTask::Download{file.path, folder, relative},
                                                        file.size.value_or(0), file.modified, file.permissions,
                                                        decision->merge));
    };
    if (!placing.sourceIsFolder) return task(entry, decision->name);

    // Folders are made from the chosen folder down, a name at a time: a link met on the way (one that was
    // there, or one planted meanwhile) fails its entry instead of leading the copy out of the chosen folder.
    fs::create_directories(folder);
    const LocalFolder chosen = LocalFolder::open(folder.string());
    std::vector<std::string> unmade;
    const auto makeFolder = [&](const std::string& relative, const std::string& line) {
        try {
            chosen.below(relative, true);
            return true;
        } catch (const std::system_error&) {
            plan.failures.push_back(line + ": " + TransferFailure::fileError(std::current_exception()).message());
            unmade.push_back(relative + "/");
            return false;
        }
    };
    if (!makeFolder(decision->name, entry.name)) return;
    for (const FileEntry& listed : request.remote->enumerate(entry.path).get()) {
        TransferFailure::checkNotStopped(request.stop);
        if (!listed.relativePath) continue;
        const std::string& relative = *listed.relativePath;
        if (!usableRelativePath(relative)) {
            plan.failures.push_back(unusableLine(relative));
            continue;
        }
        const std::string below = decision->name + "/" + relative;
        // What lies below a folder that could not be made has had its line.
        if (std::any_of(unmade.begin(), unmade.end(), [&](const auto& prefix) { return below.starts_with(prefix); }))
            continue;
        if (listed.kind == FileEntry::Kind::symlink)
            plan.failures.push_back(TransferFailure::linkLine(relative));
        else if (isFolderKind(listed.kind))
            makeFolder(below, relative);
        else
            task(listed, below);
    }
}

} // namespace quillmoor
