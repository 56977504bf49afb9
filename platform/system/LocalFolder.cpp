#include "platform/system/LocalFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillmoor {
namespace {

[[noreturn]] void throwFolderErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

LocalFolder LocalFolder::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwFolderErrno(errno, path);
    return LocalFolder(fd);
}

LocalFolder::LocalFolder(LocalFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalFolder& LocalFolder::operator=(LocalFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalFolder::~LocalFolder() {
    if (fd_ >= 0) ::close(fd_);
}

LocalFolder LocalFolder::below(const std::string& relative, bool make) const {
    LocalFolder reached = step(".", false);
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) reached = reached.step(relative.substr(start, end - start), make);
        start = end + 1;
    }
    return reached;
}

LocalFolder LocalFolder::step(const std::string& name, bool make) const {
    if (name == "..") throwFolderErrno(EACCES, name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && make) {
        // Another copy may make the same folder meanwhile: one already there is as good.
        if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) throwFolderErrno(errno, name);
        fd = ::openat(fd_, name.c_str(), flags);
    }
    if (fd >= 0) return LocalFolder(fd);
    const int error = errno;
    struct stat st {};
    // The kernel says ENOTDIR or ELOOP for a link here, depending on the flags: what is there decides.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) throwFolderErrno(ELOOP, name);
    throwFolderErrno(error, name);
}

} // namespace quillmoor
