#include "protocol/streams/FileStreamSink.hpp"

#include "protocol/streams/StreamError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillmoor {
namespace {

/// How much may be written before the disk is asked to start storing it.
constexpr std::uint64_t writebackStep = 8 << 20;

} // namespace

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
    unflushed_ += bytes.size();
    if (unflushed_ >= writebackStep) {
        // Storing starts now, beside the receiving, so the sync at close has only the last step left to wait
        // for instead of the whole file. It only starts the writes: nothing waits here.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unflushed_ = 0;
    }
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
