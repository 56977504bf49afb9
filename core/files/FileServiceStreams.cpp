// The two file operations that move contents over the connection's transfer streams.

#include "core/files/ByteCountText.hpp"
#include "core/files/FileEntries.hpp"
#include "core/files/FileErrors.hpp"
#include "core/files/FilePlaces.hpp"
#include "core/files/FileService.hpp"
#include "platform/runtime/Executor.hpp"
#include "platform/system/LocalFiles.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quillmoor {
namespace {

using FileEntries::lastComponent;
using namespace std::chrono_literals;

constexpr auto receiveIdleLimit = 30s;

/// Opens a file to send, refusing anything but a regular file: a FIFO or device would hold a worker forever.
int openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) FileErrors::throwErrno(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(FileError::Code::other, lastComponent(path) + " is not a regular file.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FileError notWritableInto(const std::string& folderName) {
    return {FileError::Code::permissionDenied, "Vantory Server cannot write into " + folderName + "."};
}

/// What keeps a partial file from being made: the folder's permissions, or anything else by its meaning (a
/// name too long, a full disk).
[[noreturn]] void throwPartialFailure(const std::string& partial, const std::string& folderName) {
    if (errno == EACCES || errno == EPERM) throw notWritableInto(folderName);
    FileErrors::throwErrno(partial);
}

/// The partial file is created or reopened inside its folder without following links, so a planted link
/// cannot redirect it.
int openPartial(const LocalFolder& folder, const std::string& partial, std::uint64_t size, bool resume,
                std::uint64_t& offset, const std::string& folderName) {
    const int at = folder.descriptor();
    struct stat st {};
    if (resume && ::fstatat(at, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= size) {
        offset = static_cast<std::uint64_t>(st.st_size);
        const int fd = ::openat(at, partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) FileErrors::throwErrno(partial);
        return fd;
    }
    offset = 0;
    if (::unlinkat(at, partial.c_str(), 0) != 0 && errno != ENOENT) throwPartialFailure(partial, folderName);
    const int fd = ::openat(at, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throwPartialFailure(partial, folderName);
    return fd;
}

/// Whether a file can carry the device's date; far beyond that it is no file's.
bool fitsAFileTime(const Date& date) {
    const double seconds = date.unixSeconds();
    return std::isfinite(seconds) && std::fabs(seconds) <= 1e15;
}

/// Refuses, before any data flows, a write whose file could never be stored as asked.
void checkWritable(const FileOperation::Write& request) {
    if (request.path.back() == '/')
        throw FileError(FileError::Code::other, "A file cannot be stored under a path that ends in \"/\".");
    if (request.modified && !fitsAFileTime(*request.modified))
        throw FileError(FileError::Code::other, "The date of " + lastComponent(request.path) + " cannot be kept on the Mac.");
}

} // namespace

LocalFolder FileService::receivingFolder(const std::string& folder) const {
    // The places this host offers are where a device starts, and links on the way to them are the user's
    // own. Below them nothing is followed: a link inside a folder must not lead a copy out of it.
    std::string start = "/";
    for (const auto& place : FilePlaces::locations(home_)) {
        std::string path = place.path;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const bool within = folder == path || folder.starts_with(path + "/");
        if (within && path.size() > start.size()) start = path;
    }
    return LocalFolder::open(start).below(folder.substr(start == "/" ? 0 : start.size()), false);
}

void FileService::read(const FileOperation::Read& request, Once& once, const Answer& answer) {
    const std::string& path = request.path;
    char* resolvedPath = ::realpath(path.c_str(), nullptr);
    if (!resolvedPath) FileErrors::throwErrno(path);
    const std::string resolved = resolvedPath;
    std::free(resolvedPath);
    const FileEntry entry = FileEntries::entry(resolved);
    if (entry.kind != FileEntry::Kind::file) throw FileError(FileError::Code::isFolder, lastComponent(path) + " is a folder.");
    auto source = std::make_shared<FileStreamSource>(openRegularFile(path));
    once.begin();
    if (source->size() < request.offset)
        throw FileError(FileError::Code::changed, lastComponent(path) + " is shorter than when the copy started.");
    if (!answer(FileResult::Entry{entry})) return;
    if (request.offset == 0)
        log_("files: sending " + path + " (" + byteCountText(static_cast<std::int64_t>(source->size())) + ")");
    streams_->outbox().start(source, request.streamID, request.offset,
                             [log = log_, name = lastComponent(path)](std::optional<StreamError> error) {
                                 if (!error || error->kind() == StreamError::Kind::cancelled ||
                                     error->kind() == StreamError::Kind::closed)
                                     return;
                                 log("files: sending " + name + " stopped: " + error->description());
                             });
}

void FileService::write(const FileOperation::Write& request, std::uint32_t requestID, Once& once,
                        const Answer& answer) {
    checkWritable(request);
    const std::string& destination = request.path;
    const std::string folderPath = FileEntries::parentFolder(destination);
    const std::string folderName = lastComponent(folderPath);
    if (FileEntries::entry(folderPath).kind == FileEntry::Kind::file)
        throw FileError(FileError::Code::notFolder, folderName + " is not a folder.");
    auto folder = std::make_shared<LocalFolder>(receivingFolder(folderPath));
    const std::string name = lastComponent(destination);
    if (const auto there = LocalFiles::lookUp(folder->descriptor(), name); there.exists) {
        if (!request.replace) throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        if (there.isFolder || there.isLink) throw FileError(FileError::Code::isFolder, "A folder named " + name + " is already there.");
    }
    // Uploads to one name from two devices, or of two different files, never share a partial file; a retry
    // finds its own.
    const std::string partial =
        FileLimits::partialName(name, FileLimits::uploadSource(request.size, request.modified, options_.uploader));
    std::uint64_t offset = 0;
    const int fd = openPartial(*folder, partial, request.size, request.resume, offset, folderName);
    once.begin();
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        FileErrors::throwErrno(partial);
    }
    auto sink = std::make_shared<FileStreamSink>(fd, request.size - offset);
    PendingWrite pending{destination, folder, name, partial, sink, requestID, request};
    std::weak_ptr<FileService> weak = weak_from_this();
    streams_->inbox().expect(request.streamID, sink, offset, receiveIdleLimit,
                             [weak, pending](std::optional<StreamError> error) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 self->queue_.post([self, pending, error] { self->finishWrite(pending, error); });
                             });
    if (!answer(FileResult::Ready{offset})) streams_->inbox().cancel(request.streamID);
}

void FileService::finishWrite(const PendingWrite& pending, const std::optional<StreamError>& error) {
    pending.sink->close();
    try {
        if (!error) return completeWrite(pending);
        if (error->kind() == StreamError::Kind::cancelled) {
            ::unlinkat(pending.folder->descriptor(), pending.partial.c_str(), 0);
            throw FileError(FileError::Code::cancelled, "The copy was cancelled.");
        }
        throw FileError(FileError::Code::other, "The copy stopped: " + error->description() + ".");
    } catch (...) {
        sendResponse(pending.requestID, FileResult::Failed{FileErrors::from(std::current_exception())});
    }
}

void FileService::completeWrite(const PendingWrite& pending) {
    const int folder = pending.folder->descriptor();
    const std::string& name = pending.name;
    const auto received = LocalFiles::attributes(folder, pending.partial);
    if (received.isFolder || received.isLink || received.size != pending.request.size)
        throw FileError(FileError::Code::changed, name + " arrived incomplete.");
    LocalFiles::setAttributes(folder, pending.partial,
                              pending.request.modified ? std::optional(pending.request.modified->unixSeconds())
                                                       : std::nullopt,
                              pending.request.permissions.value_or(0666));
    if (LocalFiles::lookUp(folder, name).exists) {
        if (!pending.request.replace)
            throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        LocalFiles::replace(folder, pending.partial, name);
    } else {
        try {
            LocalFiles::moveWithoutReplacing(folder, pending.partial, name);
        } catch (const std::system_error& error) {
            if (error.code().value() == EEXIST)
                throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
            throw;
        }
    }
    log_("files: received " + pending.destination + " (" +
         byteCountText(static_cast<std::int64_t>(pending.request.size)) + ")");
    sendResponse(pending.requestID, FileResult::Entry{FileEntries::entry(pending.destination)});
}

} // namespace quillmoor
