#pragma once

#include "core/agents/AgentSocketConnection.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor {

/// "agent.sock" in the program's support folder, where the bridge looks for it too.
std::string defaultAgentSocketPath();

/// The one door through which agents reach the host: an owner-only Unix-domain stream socket that accepts peers
/// running as the same user. Accepts run on the listener's own queue.
class AgentSocketListener : public std::enable_shared_from_this<AgentSocketListener> {
public:
    /// The longest socket path accepted, in UTF-8 bytes: the bridge uses the same limit.
    static constexpr std::size_t maxPathBytes = 103;

    static std::shared_ptr<AgentSocketListener> make(std::string path);
    ~AgentSocketListener();
    AgentSocketListener(const AgentSocketListener&) = delete;
    AgentSocketListener& operator=(const AgentSocketListener&) = delete;

    /// Each accepted connection, on the listener's queue. Without it, accepted peers are closed.
    std::function<void(std::shared_ptr<AgentSocketConnection>)> onConnection;
    /// One sentence for each refused peer, on the listener's queue.
    std::function<void(const std::string&)> onRefused;

    /// Creates the socket file and starts accepting; throws `AgentSocketError`. Set the handlers first.
    void start();
    /// Stops accepting and removes the socket file if this listener was listening. Accepted connections stay.
    void stop();

    const std::string& path() const { return path_; }
    bool isListening() const;

private:
    struct State;
    explicit AgentSocketListener(std::string path);

    void armAccept();
    void acceptConnection();

    std::string path_;
    std::unique_ptr<State> state_;
};

} // namespace quillmoor
