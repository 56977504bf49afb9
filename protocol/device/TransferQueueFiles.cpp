// One file each way: an upload straight from the local file, a download into a hidden partial file beside
// the destination that is checked and moved into place only when complete.

#include "platform/system/LocalFiles.hpp"
#include "platform/system/LocalFolder.hpp"
#include "platform/system/SupportFolder.hpp"
#include "platform/system/Trash.hpp"
#include "protocol/device/TransferQueue.hpp"
#include "protocol/messages/FileLimits.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmoor {
namespace {

FileError changedOnTheMac() {
    return {FileError::Code::changed, "It changed on the Mac while it was being copied."};
}

FileError appearedMeanwhile() {
    return {FileError::Code::exists, "Something with that name appeared while it was copied."};
}

Date dateOf(const LocalFiles::Attributes& attributes) { return Date::fromUnixSeconds(attributes.modified); }

/// Where a downloaded file goes: the folder it lands in, reached from the chosen folder without following a
/// link, its name there, and the name of its partial file beside it.
struct Landing {
    LocalFolder folder;
    std::string name;
    std::string partial;

    static Landing of(const FileTask::Download& files) {
        const std::filesystem::path relative(files.relative);
        std::string name = relative.filename().string();
        std::string partial = FileLimits::partialName(name, files.remote);
        return {LocalFolder::open(files.folder.string()).below(relative.parent_path().string(), false),
                std::move(name), std::move(partial)};
    }
    void removePartial() const { ::unlinkat(folder.descriptor(), partial.c_str(), 0); }
};

/// Where a download continues: the partial file's length when the Mac's file is still the one planned,
/// else 0 (a fresh start).
std::uint64_t resumeOffset(const FileTask& task, const std::string& remotePath, const Landing& landing,
                           RemoteFiles& remote) {
    std::uint64_t kept = 0;
    try {
        const auto found = LocalFiles::attributes(landing.folder.descriptor(), landing.partial);
        if (found.isFolder || found.isLink) return 0;
        kept = found.size;
    } catch (const std::system_error&) {
        return 0;
    }
    if (kept == 0 || kept > task.size) return 0;
    const auto now = remote.stat(remotePath).get();
    const bool same = now && now->size == task.size && now->modified == task.modified;
    return same ? kept : 0;
}

/// Checks the received file against the Mac's final answer, then gives it the Mac's time and permissions.
void checkReceived(const Landing& landing, const FileEntry& entry) {
    const auto received = LocalFiles::attributes(landing.folder.descriptor(), landing.partial);
    if (entry.size != received.size) {
        landing.removePartial();
        throw changedOnTheMac();
    }
    try {
        LocalFiles::setAttributes(landing.folder.descriptor(), landing.partial,
                                  entry.modified ? std::optional(entry.modified->unixSeconds()) : std::nullopt,
                                  entry.permissions);
    } catch (const std::system_error&) {
        // The copy is whole; a file system that keeps no times or modes does not make it fail.
    }
}

void placeReceived(const Landing& landing, bool replace) {
    const int folder = landing.folder.descriptor();
    if (LocalFiles::lookUp(folder, landing.name).exists) {
        if (replace) return LocalFiles::replace(folder, landing.partial, landing.name);
        landing.removePartial();
        throw appearedMeanwhile();
    }
    try {
        LocalFiles::moveWithoutReplacing(folder, landing.partial, landing.name);
    } catch (const std::system_error& error) {
        if (error.code().value() != EEXIST) throw;
        // Something took the name between the look and the move.
        if (replace) return LocalFiles::replace(folder, landing.partial, landing.name);
        landing.removePartial();
        throw appearedMeanwhile();
    }
}

} // namespace

void TransferQueue::uploadFile(const FileTask& task, const FileTask::Upload& files, RemoteFiles& remote,
                               const RemoteFiles::Progress& progress, std::stop_token stop) {
    const auto found = LocalFiles::attributes(files.local.string());
    const bool unchanged = task.modified == std::optional(dateOf(found));
    auto source = std::make_shared<FileStreamSource>(files.local.string());
    const std::uint64_t size = source->size();
    remote.upload(std::move(source), size, files.remote, task.modified, task.permissions, task.replace,
                  task.resume && unchanged, progress, std::move(stop))
        .get();
}

void TransferQueue::downloadFile(const FileTask& task, const FileTask::Download& files, RemoteFiles& remote,
                                 const RemoteFiles::Progress& progress, std::stop_token stop) {
    const Landing landing = Landing::of(files);
    const std::uint64_t offset = task.resume ? resumeOffset(task, files.remote, landing, remote) : 0;
    auto sink = std::make_shared<FileStreamSink>(
        LocalFiles::openForWriting(landing.folder.descriptor(), landing.partial, offset), task.size - offset);
    FileEntry entry;
    try {
        entry = remote.download(files.remote, sink, offset, progress, std::move(stop)).get();
    } catch (const FileError& error) {
        sink->close();
        if (error.code() == FileError::Code::cancelled) landing.removePartial();
        // More bytes than planned: the Mac's file grew since it was listed, and what arrived is no copy of it.
        if (error == RemoteFiles::fileError(StreamError::tooLarge())) {
            landing.removePartial();
            throw changedOnTheMac();
        }
        throw;
    }
    sink->close();
    checkReceived(landing, entry);
    placeReceived(landing, task.replace);
}

void TransferQueue::removeLocal(const std::filesystem::path& item) const {
    if (!trashesLocally_) return LocalFiles::remove(item.string());
    const auto dataHome = options_.dataHome.empty() ? SupportFolder::dataHome() : options_.dataHome;
    Trash(dataHome.string()).moveToTrash(item.string());
}

} // namespace quillmoor
