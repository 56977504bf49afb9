#pragma once

// A connection to the agent socket as the bridge makes it, spoken to line by line.

#include "testing/LineReader.hpp"

#include <sys/socket.h>
#include <sys/un.h>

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
        reader_ = LineReader(fd_);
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
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return reader_.readLine(std::chrono::steady_clock::now() + limit);
    }

    /// Whether the service closed the connection within `limit`.
    [[nodiscard]] bool seesEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return reader_.waitForEnd(std::chrono::steady_clock::now() + limit);
    }

    std::string hello(const std::string& token) {
        send(R"({"quillmoor":"hello","version":1,"token":")" + token + R"("})");
        return readLine().value_or("<nothing>");
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        reader_ = LineReader(fd_);
    }

private:
    int fd_ = -1;
    LineReader reader_{-1};
};

} // namespace quillmoor::testing
