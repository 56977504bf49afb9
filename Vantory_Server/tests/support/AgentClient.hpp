#pragma once

// A connection to the agent socket as the bridge makes it, spoken to line by line.

#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace quillmoor::testing {

class AgentClient {
public:
    explicit AgentClient(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~AgentClient() { close(); }
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    /// The next line, or nothing when the connection ends or nothing comes within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            if (!readMore(deadline)) return std::nullopt;
        }
    }

    /// Whether the service closed the connection within `limit`.
    bool seesEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readMore(deadline)) {
        }
        return ended_;
    }

    std::string hello(const std::string& token) {
        send(R"({"quillmoor":"hello","version":1,"token":")" + token + R"("})");
        return readLine().value_or("<nothing>");
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool readMore(std::chrono::steady_clock::time_point deadline) {
        if (ended_) return false;
        pollfd entry{fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
};

} // namespace quillmoor::testing
