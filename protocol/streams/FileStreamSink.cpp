#include "protocol/streams/FileStreamSink.hpp"

#include "protocol/streams/StreamError.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace quillmoor {

FileStreamSink::FileStreamSink(int fd, std::uint64_t room) : fd_(fd), room_(room) {}

FileStreamSink::~FileStreamSink() { close(); }

void FileStreamSink::write(ByteView bytes) {
    std::lock_guard guard(lock_);
    if (closed_) throw StreamError::cancelled();
    if (bytes.size() > room_) throw StreamError::tooLarge();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        written += static_cast<std::size_t>(n);
    }
    room_ -= bytes.size();
}

void FileStreamSink::close() {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    ::fsync(fd_);
    ::close(fd_);
}

std::uint64_t FileStreamSink::room() const {
    std::lock_guard guard(lock_);
    return room_;
}

} // namespace quillmoor
