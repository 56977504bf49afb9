#pragma once

#include "protocol/streams/StreamSink.hpp"

#include <cstdint>
#include <mutex>

namespace quillmoor {

/// Writes a stream into an open file descriptor, positioned where the first byte goes, taking at most `room`
/// bytes. The stream layer writes from one queue while the owner may close from another, hence the lock.
class FileStreamSink final : public StreamSink {
public:
    /// Takes ownership of `fd`.
    FileStreamSink(int fd, std::uint64_t room);
    ~FileStreamSink() override;
    FileStreamSink(const FileStreamSink&) = delete;
    FileStreamSink& operator=(const FileStreamSink&) = delete;

    void write(ByteView bytes) override;
    /// Flushes to storage and closes, once; later writes throw `StreamError::cancelled`.
    void close();
    std::uint64_t room() const;

private:
    mutable std::mutex lock_;
    int fd_;
    std::uint64_t room_;
    /// Bytes written since the disk was last asked to store them.
    std::uint64_t unflushed_ = 0;
    bool closed_ = false;
};

} // namespace quillmoor
