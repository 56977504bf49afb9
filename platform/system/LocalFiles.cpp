#include "platform/system/LocalFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quillmoor::LocalFiles {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

Attributes fromStat(const struct stat& st) {
    Attributes found;
    found.exists = true;
    found.isFolder = S_ISDIR(st.st_mode);
    found.isLink = S_ISLNK(st.st_mode);
    found.size = static_cast<std::uint64_t>(st.st_size);
    found.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    found.permissions = st.st_mode & 07777;
    return found;
}

timespec timeOf(double seconds) {
    const double whole = std::floor(seconds);
    timespec time{static_cast<time_t>(whole), static_cast<long>(std::llround((seconds - whole) * 1e9))};
    if (time.tv_nsec >= 1'000'000'000) {
        time.tv_sec += 1;
        time.tv_nsec -= 1'000'000'000;
    }
    return time;
}

} // namespace

Attributes attributes(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throwErrno(errno, path);
    return fromStat(st);
}

Attributes lookUp(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return fromStat(st);
    if (errno == ENOENT) return {};
    throwErrno(errno, path);
}

int openForWriting(const std::string& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throwErrno(errno, path);
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        throwErrno(error, path);
    }
    return fd;
}

void setAttributes(const std::string& path, std::optional<double> modified, std::optional<std::int64_t> permissions) {
    if (modified) {
        const timespec times[2]{{0, UTIME_OMIT}, timeOf(*modified)};
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throwErrno(errno, path);
    }
    if (permissions && ::chmod(path.c_str(), static_cast<mode_t>(*permissions & 07777)) != 0) throwErrno(errno, path);
}

void moveWithoutReplacing(const std::string& from, const std::string& to) {
    // A plain rename would silently replace what is there; this one refuses with EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL) throwErrno(errno, to);
    // File systems without that flag: a hard link refuses to replace just the same, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) throwErrno(errno, to);
    ::unlink(from.c_str());
}

void replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(errno, to);
}

void remove(const std::string& path) {
    attributes(path);
    std::filesystem::remove_all(path);
}

} // namespace quillmoor::LocalFiles
