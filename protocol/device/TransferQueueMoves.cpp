// Finishing a move: each top-level original goes once everything below it has been copied, and only then.

#include "protocol/device/TransferFailure.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <filesystem>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

FileError notAllCopied() { return {FileError::Code::other, "Not everything in it was copied."}; }

/// A local folder may be removed only when every file below it was copied: a link, anything that is neither
/// file nor folder, a sub-folder that cannot be read or a file that came after planning keeps it.
void checkLocalFolder(const std::string& folder, const std::set<std::string>& copied) {
    std::set<fs::path> sent;
    for (const auto& source : copied) sent.insert(fs::weakly_canonical(source));
    std::error_code error;
    fs::recursive_directory_iterator walk(fs::canonical(folder), error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const auto type = walk->symlink_status().type();
        if (type == fs::file_type::directory) continue;
        if (type != fs::file_type::regular || !sent.contains(walk->path())) throw notAllCopied();
    }
    if (error) throw notAllCopied();
}

/// The same on the Mac, from its listings of the folder now.
void checkRemoteFolder(RemoteFiles& remote, const std::string& folder, const std::set<std::string>& copied) {
    TransferQueue::walkRemote(
        remote, folder, {},
        [&](const std::string&, const FileEntry& entry) {
            if (isFolderKind(entry.kind)) return true;
            if (entry.kind != FileEntry::Kind::file || !copied.contains(entry.path)) throw notAllCopied();
            return false;
        },
        [](const std::string&) { throw notAllCopied(); });
}

std::string sourceOf(const FileTask& task) {
    if (const auto* upload = std::get_if<FileTask::Upload>(&task.kind)) return upload->local.string();
    return std::get<FileTask::Download>(task.kind).remote;
}

} // namespace

void TransferQueue::finishMove(const std::shared_ptr<JobRecord>& job) {
    std::unique_lock guard(lock_);
    std::set<int> unfinished;
    for (const auto& task : job->tasks)
        if (task->state != FileTask::State::done) unfinished.insert(task->top);
    Copied copied = copiedFiles(*job);
    const std::vector<TopItem> items = job->top;
    const bool toMac = job->info.toMac;
    for (const TopItem& item : items) {
        if (unfinished.contains(item.index) || job->removedOriginals.contains(item.index)) continue;
        const auto remote = remote_;
        guard.unlock();
        std::exception_ptr error;
        try {
            removeOriginal(item, toMac, copied[item.index], remote);
        } catch (...) {
            error = std::current_exception();
        }
        guard.lock();
        if (!error) {
            job->removedOriginals.insert(item.index);
            continue;
        }
        job->info.failures.push_back(fs::path(item.source).filename().string() +
                                     ": copied, but the original could not be removed: " +
                                     TransferFailure::fileError(error).message());
    }
    closeJob(*job);
}

TransferQueue::Copied TransferQueue::copiedFiles(const JobRecord& job) const {
    Copied copied;
    for (const auto& task : job.tasks)
        if (task->state == FileTask::State::done) copied[task->top].insert(sourceOf(*task));
    return copied;
}

void TransferQueue::removeOriginal(const TopItem& item, bool toMac, const std::set<std::string>& copied,
                                   const std::shared_ptr<RemoteFiles>& remote) const {
    if (toMac) {
        if (item.isFolder) checkLocalFolder(item.source, copied);
        return removeLocal(item.source);
    }
    // Without a connection the Mac's original stays; the job says so rather than end as a plain copy.
    if (!remote) throw FileError(FileError::Code::disconnected, "The connection to the Mac was lost.");
    if (item.isFolder) checkRemoteFolder(*remote, item.source, copied);
    remote->trash(item.source).get();
}

} // namespace quillmoor
