#include "platform/system/Trash.hpp"

#include "platform/system/SupportFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <utility>

namespace quillmoor {
namespace {

[[noreturn]] void fail(int code, const std::string& what) { throw std::system_error(code, std::generic_category(), what); }

/// An open folder, closed when it goes.
class Folder {
public:
    explicit Folder(int fd) : fd_(fd) {}
    Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::optional<Folder> openFolder(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

/// Opens the folder `name` inside `at`, making it (0700) when it is missing; a link there is not followed.
std::optional<Folder> openOrMakeFolder(int at, const std::string& name, const std::string& shownPath) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, shownPath);
    return openFolder(at, name);
}

Folder requireFolder(int at, const std::string& name, const std::string& shownPath) {
    auto folder = openOrMakeFolder(at, name, shownPath);
    if (!folder) fail(errno, shownPath);
    return std::move(*folder);
}

bool isOursAndPrivate(const Folder& folder) {
    struct stat st {};
    return ::fstat(folder.fd(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string lastComponent(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    return trimmed.substr(trimmed.rfind('/') + 1);
}

std::string parentOf(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : trimmed.substr(0, slash);
}

/// Percent-encodes a path for an info file (unreserved characters and '/' stay as they are).
std::string encodePath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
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
    if (::lstat(path.c_str(), &st) != 0) fail(errno, path);
    return st.st_dev;
}

/// Writes the info file under a free name and returns that name.
std::string claimName(const Folder& info, const std::string& infoPath, const std::string& name,
                      const std::string& recordedPath) {
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{}.{}", name, n);
        const std::string file = candidate + ".trashinfo";
        const int fd = ::openat(info.fd(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(errno, infoPath + "/" + file);
        }
        const std::string text =
            fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encodePath(recordedPath), deletionDate());
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int error = errno;
        ::close(fd);
        if (!written) {
            ::unlinkat(info.fd(), file.c_str(), 0);
            fail(error, infoPath + "/" + file);
        }
        return candidate;
    }
}

/// Moves the item into one trash folder; false when that folder is on another file system.
bool moveInto(const Folder& trash, const std::string& trashPath, const std::string& path,
              const std::string& recordedPath) {
    const Folder files = requireFolder(trash.fd(), "files", trashPath + "/files");
    const Folder info = requireFolder(trash.fd(), "info", trashPath + "/info");
    const std::string name = claimName(info, trashPath + "/info", lastComponent(path), recordedPath);
    if (::renameat2(AT_FDCWD, path.c_str(), files.fd(), name.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    ::unlinkat(info.fd(), (name + ".trashinfo").c_str(), 0);
    if (error == EXDEV) return false;
    fail(error, path);
}

/// The shared `.Trash` of a volume, when an administrator made one: a sticky folder, not a link. Anyone may
/// make folders in it, so the user's folder there is taken only when it is the user's own and private.
std::optional<Folder> sharedTrash(const Folder& top, const std::string& uid) {
    auto shared = openFolder(top.fd(), ".Trash");
    struct stat st {};
    if (!shared || ::fstat(shared->fd(), &st) != 0 || (st.st_mode & S_ISVTX) == 0) return std::nullopt;
    if (::mkdirat(shared->fd(), uid.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    auto own = openFolder(shared->fd(), uid);
    if (!own || !isOursAndPrivate(*own)) return std::nullopt;
    return own;
}

/// The user's trash folder at the top of a volume, and its path.
std::pair<Folder, std::string> volumeTrash(const std::string& top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, top);
    const Folder topFolder(fd);
    const std::string uid = std::to_string(::getuid());
    const std::string base = top == "/" ? "" : top;
    if (auto shared = sharedTrash(topFolder, uid)) return {std::move(*shared), base + "/.Trash/" + uid};
    const std::string name = ".Trash-" + uid;
    auto own = openOrMakeFolder(topFolder.fd(), name, base + "/" + name);
    // A link, or a folder someone else made or opened up, is never used: it could hand the item to them.
    if (!own || !isOursAndPrivate(*own)) fail(EACCES, base + "/" + name);
    return {std::move(*own), base + "/" + name};
}

} // namespace

Trash::Trash(std::string dataHome, VolumeTop volumeTop)
    : dataHome_(std::move(dataHome)), volumeTop_(std::move(volumeTop)) {}

void Trash::moveToTrash(const std::string& path) const {
    deviceOf(path); // a missing item fails here, before any trash folder is made
    // A fresh account may have no ~/.local yet: the data home is made with its missing parents.
    SupportFolder::create(dataHome_);
    const int fd = ::open(dataHome_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, dataHome_);
    const Folder dataHome(fd);
    const std::string homeTrash = dataHome_ + "/Trash";
    if (moveInto(requireFolder(dataHome.fd(), "Trash", homeTrash), homeTrash, path, path)) return;
    const std::string top = volumeTop_(path);
    const auto [trash, trashPath] = volumeTrash(top);
    // Paths in a volume's trash are relative to its top, so they stay right wherever the volume is mounted.
    const std::string relative = path.substr(top == "/" ? 1 : top.size() + 1);
    if (!moveInto(trash, trashPath, path, relative)) fail(EXDEV, path);
}

std::string Trash::topOfVolume(const std::string& path) {
    const dev_t device = deviceOf(path);
    std::string top = parentOf(path);
    while (top != "/") {
        const std::string up = parentOf(top);
        if (deviceOf(up) != device) break;
        top = up;
    }
    return top;
}

} // namespace quillmoor
