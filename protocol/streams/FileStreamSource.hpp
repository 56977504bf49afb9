#pragma once

#include "protocol/streams/StreamSource.hpp"

#include <string>

namespace quillmoor {

/// A stream read from one open file. `length` is the file's size when it was opened.
class FileStreamSource final : public StreamSource {
public:
    /// Opens `path` for reading; throws `std::system_error` when it cannot.
    explicit FileStreamSource(const std::string& path);
    /// Takes over an open descriptor (the caller has already checked what it is).
    explicit FileStreamSource(int fd);
    ~FileStreamSource() override;
    FileStreamSource(const FileStreamSource&) = delete;
    FileStreamSource& operator=(const FileStreamSource&) = delete;

    std::optional<std::uint64_t> length() override { return size_; }
    /// Throws `std::system_error` when the read fails.
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> into) override;
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

} // namespace quillmoor
