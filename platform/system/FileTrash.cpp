#include "platform/system/FileTrash.hpp"

#include "platform/system/SupportFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace quillmoor::FileTrash {
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

/// Paths here have no trailing separator (see `moveToTrash`), so the standard split gives the real parent.
std::string parentFolder(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void makeFolders(const std::string& trash) {
    for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(folder);
    }
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

dev_t deviceOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throwErrno(path);
    return st.st_dev;
}

/// The top of the volume that holds `path`: the highest ancestor on the same device.
std::string volumeTop(const std::string& path) {
    const dev_t device = deviceOf(path);
    std::string top = parentFolder(path);
    while (top != "/") {
        const std::string up = parentFolder(top);
        if (deviceOf(up) != device) break;
        top = up;
    }
    return top;
}

/// Writes the info file under a free name and returns that name.
std::string claimName(const std::string& trash, const std::string& name, const std::string& recordedPath) {
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{}.{}", name, n);
        const std::string info = trash + "/info/" + candidate + ".trashinfo";
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throwErrno(info);
        }
        const std::string text =
            fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encodePath(recordedPath), deletionDate());
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written) {
            ::unlink(info.c_str());
            throwErrno(info);
        }
        return candidate;
    }
}

/// Moves into one trash folder; false when the trash is on another file system.
bool moveInto(const std::string& trash, const std::string& path, const std::string& recordedPath) {
    makeFolders(trash);
    const std::string name = claimName(trash, lastComponent(path), recordedPath);
    const std::string target = trash + "/files/" + name;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    ::unlink((trash + "/info/" + name + ".trashinfo").c_str());
    if (error == EXDEV) return false;
    errno = error;
    throwErrno(path);
}

} // namespace

std::string encodePath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

void moveToTrash(const std::string& given, const std::string& dataHome) {
    const std::string path = withoutTrailingSeparators(given);
    deviceOf(path); // a missing item fails here, before any trash folder is made
    // A fresh account may have no ~/.local yet: the data home is made with its missing parents.
    SupportFolder::create(dataHome);
    if (moveInto(dataHome + "/Trash", path, path)) return;
    const std::string top = volumeTop(path);
    const std::string relative = path.substr(top == "/" ? 1 : top.size() + 1);
    if (!moveInto(fmt::format("{}/.Trash-{}", top == "/" ? "" : top, ::getuid()), path, relative)) {
        errno = EXDEV;
        throwErrno(path);
    }
}

} // namespace quillmoor::FileTrash
