// Planning a copy from the Mac: each top-level entry decided against the local folder, its files from the
// Mac's listings a folder at a time, and every local folder made before any file arrives.

#include "platform/system/LocalFolder.hpp"
#include "protocol/device/TransferFailure.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <system_error>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

/// One component of a local path: names and relative paths come from the Mac, and none of them may lead
/// out of the folder the person chose. The Mac lists a name it cannot give in UTF-8 with U+FFFD in place of its
/// bad bytes: no file of it has that name.
bool usableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.find("\xEF\xBF\xBD") == std::string::npos;
}

std::string below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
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
    const auto makeFolder = [&](const std::string& relative, const std::string& line) {
        try {
            chosen.below(relative, true);
            return true;
        } catch (const std::system_error&) {
            plan.failures.push_back(line + ": " + TransferFailure::fileError(std::current_exception()).message());
            return false;
        }
    };
    if (!makeFolder(decision->name, entry.name)) return;
    walkRemote(
        *request.remote, entry.path, request.stop,
        [&](const std::string& relative, const FileEntry& listed) {
            const std::string local = decision->name + "/" + relative;
            if (listed.kind == FileEntry::Kind::symlink) {
                plan.failures.push_back(TransferFailure::linkLine(relative));
                return false;
            }
            // What lies below a folder that could not be made has had its line.
            if (isFolderKind(listed.kind)) return makeFolder(local, relative);
            task(listed, local);
            return false;
        },
        [&](const std::string& relative) { plan.failures.push_back(unusableLine(relative)); });
}

void TransferQueue::walkRemote(RemoteFiles& remote, const std::string& folder, const std::stop_token& stop,
                               const RemoteVisit& visit, const std::function<void(const std::string&)>& unusable) {
    // Depth first, so that the folders waiting to be listed are those beside the path walked, not a tree.
    std::vector<std::string> waiting{""};
    while (!waiting.empty()) {
        TransferFailure::checkNotStopped(stop);
        const std::string relative = std::move(waiting.back());
        waiting.pop_back();
        const auto listing = remote.list(relative.empty() ? folder : folder + "/" + relative).get();
        std::vector<std::string> inside;
        for (const FileEntry& entry : listing) {
            const std::string path = below(relative, entry.name);
            if (!usableName(entry.name))
                unusable(path);
            else if (visit(path, entry) && isFolderKind(entry.kind))
                inside.push_back(path);
        }
        // Listed in name order, walked in name order.
        waiting.insert(waiting.end(), inside.rbegin(), inside.rend());
    }
}

} // namespace quillmoor
