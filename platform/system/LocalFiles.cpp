#include "platform/system/LocalFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

/// A file time for any number of seconds: beyond what a file system keeps (and far inside what `time_t`
/// holds) it is clamped; the kernel narrows it further to its file system's range.
timespec timeOf(double seconds) {
    constexpr double furthest = 1e15;
    if (std::isnan(seconds)) seconds = 0;
    seconds = std::clamp(seconds, -furthest, furthest);
    const double whole = std::floor(seconds);
    timespec time{static_cast<time_t>(whole), static_cast<long>(std::llround((seconds - whole) * 1e9))};
    if (time.tv_nsec >= 1'000'000'000) {
        time.tv_sec += 1;
        time.tv_nsec -= 1'000'000'000;
    }
    return time;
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

} // namespace

Attributes attributes(const std::string& path) { return attributes(AT_FDCWD, path); }

Attributes attributes(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno(errno, name);
    return fromStat(st);
}

Attributes lookUp(const std::string& path) { return lookUp(AT_FDCWD, path); }

Attributes lookUp(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fromStat(st);
    if (errno == ENOENT) return {};
    throwErrno(errno, name);
}

int openForWriting(const std::string& path, std::uint64_t offset) { return openForWriting(AT_FDCWD, path, offset); }

int openForWriting(int folder, const std::string& name, std::uint64_t offset) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throwErrno(errno, name);
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        throwErrno(error, name);
    }
    return fd;
}

void setAttributes(const std::string& path, std::optional<double> modified, std::optional<std::int64_t> permissions) {
    setAttributes(AT_FDCWD, path, modified, permissions);
}

void setAttributes(int folder, const std::string& name, std::optional<double> modified,
                   std::optional<std::int64_t> permissions) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, name);
    int result = 0;
    if (modified) {
        const timespec times[2]{{0, UTIME_OMIT}, timeOf(*modified)};
        result = ::futimens(fd, times);
    }
    if (result == 0 && permissions)
        result = ::fchmod(fd, static_cast<mode_t>(*permissions & 0777) & ~currentUmask());
    const int error = errno;
    ::close(fd);
    if (result != 0) throwErrno(error, name);
}

void moveWithoutReplacing(const std::string& from, const std::string& to) { moveWithoutReplacing(AT_FDCWD, from, to); }

void moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    // A plain rename would silently replace what is there; this one refuses with EEXIST.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL) throwErrno(errno, to);
    // File systems without that flag: a hard link refuses to replace just the same, then the old name goes.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) throwErrno(errno, to);
    ::unlinkat(folder, from.c_str(), 0);
}

void replace(const std::string& from, const std::string& to) { replace(AT_FDCWD, from, to); }

void replace(int folder, const std::string& from, const std::string& to) {
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) throwErrno(errno, to);
}

void remove(const std::string& path) {
    attributes(path);
    std::filesystem::remove_all(path);
}

} // namespace quillmoor::LocalFiles
