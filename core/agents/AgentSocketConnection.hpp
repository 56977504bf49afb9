#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

/// One accepted agent connection: cuts the incoming bytes into lines and writes replies. It attaches no meaning
/// to the lines. Reads run on the connection's read queue and writes on its write queue, both on the process's
/// sockets' thread; a write never waits for a slow agent on anyone else's queue.
class AgentSocketConnection : public std::enable_shared_from_this<AgentSocketConnection> {
public:
    /// A line longer than this that is still growing without its newline ends the connection.
    static constexpr std::size_t maxPendingLine = 16 * 1024 * 1024;
    /// Replies that wait to be written beyond this many bytes end the connection: an agent that does not
    /// read them would otherwise make the server hold them all.
    static constexpr std::size_t maxUnwritten = 64 * 1024 * 1024;

    /// Made by the listener only; takes ownership of `fd`.
    static std::shared_ptr<AgentSocketConnection> make(int fd, std::int32_t peerPID);
    ~AgentSocketConnection();
    AgentSocketConnection(const AgentSocketConnection&) = delete;
    AgentSocketConnection& operator=(const AgentSocketConnection&) = delete;

    /// One complete line without its newline, on the read queue; the next read waits until it returns.
    std::function<void(Bytes)> onLine;
    /// Told once that the connection ended, on the thread that ended it.
    std::function<void()> onClose;

    /// Starts reading. Call once, after setting the handlers.
    void start();
    /// Returns at once; the bytes go out later, in the order of the calls. Dropped once closed.
    void send(Bytes data);
    /// Ends the connection; further calls do nothing.
    void close();

    std::int32_t peerPID() const { return peerPID_; }
    bool isClosed() const;
    /// Why the connection ended itself, for the log: set before `onClose` runs when it did; none when the
    /// peer went or someone called `close`.
    std::optional<std::string> closeReason() const;

private:
    struct State;
    AgentSocketConnection(int fd, std::int32_t peerPID);

    void readAvailable();
    /// Hands on the lines completed by `count` new bytes; false when the connection ended.
    bool takeBytes(std::size_t count);
    void writeNext();
    void closeBecause(const std::string& reason);

    std::int32_t peerPID_;
    std::unique_ptr<State> state_;
};

} // namespace quillmoor
