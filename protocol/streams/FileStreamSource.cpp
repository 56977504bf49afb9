#include "protocol/streams/FileStreamSource.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillmoor {
namespace {

std::uint64_t sizeOf(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) throw std::system_error(errno, std::generic_category(), "seek");
    return static_cast<std::uint64_t>(end);
}

} // namespace

FileStreamSource::FileStreamSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    try {
        size_ = sizeOf(fd_);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileStreamSource::FileStreamSource(int fd) : fd_(fd) {
    try {
        size_ = sizeOf(fd_);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileStreamSource::~FileStreamSource() { ::close(fd_); }

std::size_t FileStreamSource::read(std::uint64_t at, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::pread(fd_, into.data() + filled, into.size() - filled, static_cast<off_t>(at + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

} // namespace quillmoor
