// The two file operations that move contents over the connection's transfer streams.

#include "core/files/ByteCountText.hpp"
#include "core/files/FileEntries.hpp"
#include "core/files/FileErrors.hpp"
#include "core/files/FileService.hpp"
#include "platform/runtime/Executor.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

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

/// The process's umask, read without changing it (changing it would race with other threads).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            return static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8));
        }
    }
    return 022;
}

/// The partial file is created or reopened without following links, so a planted link cannot redirect it.
int openPartial(const std::string& partial, std::uint64_t size, bool resume, std::uint64_t& offset,
                const std::string& folderName) {
    struct stat st {};
    if (resume && ::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= size) {
        offset = static_cast<std::uint64_t>(st.st_size);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) FileErrors::throwErrno(partial);
        return fd;
    }
    offset = 0;
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
        throw FileError(FileError::Code::permissionDenied, "Vantory Server cannot write into " + folderName + ".");
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError(FileError::Code::permissionDenied, "Vantory Server cannot write into " + folderName + ".");
    return fd;
}

/// A device's date as a file time; nothing when no file can carry it.
std::optional<timespec> fileTime(const Date& date) {
    const double seconds = date.unixSeconds();
    // Dates this far out are no file's; the bound keeps the conversions below exact.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return std::nullopt;
    const double whole = std::floor(seconds);
    // The fraction counts forward from the whole second below, also before 1970.
    return timespec{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

/// Refuses, before any data flows, a write whose file could never be stored as asked.
void checkWritable(const FileOperation::Write& request) {
    if (request.path.back() == '/')
        throw FileError(FileError::Code::other, "A file cannot be stored under a path that ends in \"/\".");
    if (request.modified && !fileTime(*request.modified))
        throw FileError(FileError::Code::other, "The date of " + lastComponent(request.path) + " cannot be kept on the Mac.");
}

/// Sets the stored file's time and permissions through a descriptor, so a link swapped in cannot divert it.
void applyAttributes(const std::string& partial, const FileOperation::Write& request) {
    const int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) FileErrors::throwErrno(partial);
    // A device may not create setuid, setgid or sticky files: only the permission bits are taken.
    const mode_t mode = request.permissions ? static_cast<mode_t>(*request.permissions & 0777)
                                            : static_cast<mode_t>(0666 & ~currentUmask());
    int result = ::fchmod(fd, mode);
    if (result == 0 && request.modified) {
        const timespec times[2]{{0, UTIME_OMIT}, *fileTime(*request.modified)};
        result = ::futimens(fd, times);
    }
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        errno = error;
        FileErrors::throwErrno(partial);
    }
}

} // namespace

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
    const std::string folder = FileEntries::parentFolder(destination);
    const std::string folderName = lastComponent(folder);
    if (FileEntries::entry(folder).kind == FileEntry::Kind::file)
        throw FileError(FileError::Code::notFolder, folderName + " is not a folder.");
    const std::string name = lastComponent(destination);
    if (FileEntries::exists(destination)) {
        if (!request.replace) throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        if (FileEntries::entry(destination).kind != FileEntry::Kind::file)
            throw FileError(FileError::Code::isFolder, "A folder named " + name + " is already there.");
    }
    const std::string partial = folder + (folder == "/" ? "" : "/") + FileLimits::partialName(name);
    std::uint64_t offset = 0;
    const int fd = openPartial(partial, request.size, request.resume, offset, folderName);
    once.begin();
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        FileErrors::throwErrno(partial);
    }
    auto sink = std::make_shared<FileStreamSink>(fd, request.size - offset);
    PendingWrite pending{destination, partial, sink, requestID, request};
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
            ::unlink(pending.partial.c_str());
            throw FileError(FileError::Code::cancelled, "The copy was cancelled.");
        }
        throw FileError(FileError::Code::other, "The copy stopped: " + error->description() + ".");
    } catch (...) {
        sendResponse(pending.requestID, FileResult::Failed{FileErrors::from(std::current_exception())});
    }
}

void FileService::completeWrite(const PendingWrite& pending) {
    const std::string name = lastComponent(pending.destination);
    struct stat st {};
    if (::lstat(pending.partial.c_str(), &st) != 0) FileErrors::throwErrno(pending.partial);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != pending.request.size)
        throw FileError(FileError::Code::changed, name + " arrived incomplete.");
    applyAttributes(pending.partial, pending.request);
    const char* from = pending.partial.c_str();
    const char* to = pending.destination.c_str();
    if (FileEntries::exists(pending.destination)) {
        if (!pending.request.replace)
            throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        if (::rename(from, to) != 0) FileErrors::throwErrno(pending.destination);
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) throw FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        FileErrors::throwErrno(pending.destination);
    }
    log_("files: received " + pending.destination + " (" +
         byteCountText(static_cast<std::int64_t>(pending.request.size)) + ")");
    sendResponse(pending.requestID, FileResult::Entry{FileEntries::entry(pending.destination)});
}

} // namespace quillmoor
