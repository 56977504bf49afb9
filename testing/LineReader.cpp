#include "testing/LineReader.hpp"

#include <poll.h>
#include <unistd.h>

namespace quillmoor::testing {

std::optional<std::string> LineReader::readLine(Deadline deadline) {
    for (;;) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (!readMore(deadline)) return std::nullopt;
    }
}

bool LineReader::waitForEnd(Deadline deadline) {
    while (readMore(deadline)) {
    }
    return ended_;
}

bool LineReader::readMore(Deadline deadline) {
    if (ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count <= 0) {
        ended_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

} // namespace quillmoor::testing
