#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillmoor::testing {

/// Lines read from a descriptor it does not own (a socket, a pipe from a child), each waited for no longer than
/// a deadline.
class LineReader {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit LineReader(int fd) : fd_(fd) {}

    /// The next line without its newline; none when the other end closes or nothing comes before `deadline`.
    [[nodiscard]] std::optional<std::string> readLine(Deadline deadline);
    /// Reads until the other end closes; whether it did before `deadline`.
    [[nodiscard]] bool waitForEnd(Deadline deadline);

private:
    /// Whether more bytes came before `deadline`; notes the end when the other end closed.
    bool readMore(Deadline deadline);

    int fd_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace quillmoor::testing
