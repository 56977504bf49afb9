#pragma once

#include "Vantory_Server/agents/AgentDisplayControl.hpp"
#include "Vantory_Server/agents/AgentEvent.hpp"
#include "core/agents/AgentToolboxHooks.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/wire/Uuid.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

struct AgentAction;
struct AgentCredential;
class AgentSocketConnection;
class AgentSocketListener;
class AgentTokens;
class AgentToolbox;
class SerialQueue;

/// The host's side of the agents' road: owns the agent socket, checks each connection's hello (version, the
/// "Allow agents" switch, the token), runs one MCP server per admitted agent, pauses the changing tools while
/// a person works the computer from a device, and reports what happens as `AgentEvent`s.
class AgentService : public std::enable_shared_from_this<AgentService> {
public:
    using ToolboxFactory = std::function<std::shared_ptr<AgentToolbox>(AgentToolboxHooks)>;
    using DisplayFactory = std::function<std::shared_ptr<AgentDisplayControl>(bool wantsOwnDisplay)>;

    /// What the service is built on. The host uses the defaults; tests hand in their own folder, toolbox and
    /// clock.
    struct Environment {
        /// The credential store; the process-wide one when null.
        AgentTokens* tokens = nullptr;
        /// The socket path; "agent.sock" in the support folder when empty.
        std::string socketPath;
        /// Makes the one toolbox that all sessions share, wired with the service's hooks.
        ToolboxFactory makeToolbox;
        /// Makes the agents' display; agents work on the main display when unset.
        DisplayFactory makeDisplay;
        /// Every delay of the service (pause, hello time-out, refusal close) runs on this clock.
        std::shared_ptr<Clock> clock;
        /// Reported in the MCP handshake; "dev" when empty.
        std::string serverVersion;
    };

    static constexpr auto helloTimeout = std::chrono::seconds(10);
    static constexpr auto refusalCloseDelay = std::chrono::milliseconds(200);
    static constexpr auto pauseLength = std::chrono::seconds(15);
    /// How long closing every session waits for their calls in progress to stop.
    static constexpr auto callEndPatience = std::chrono::milliseconds(2000);

    static std::shared_ptr<AgentService> make(bool enabled, bool wantsOwnDisplay, std::function<bool()> includeTypedText,
                                              Environment environment);
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    /// The owner's handler, set before `start()`; called on whatever thread an event arises.
    std::function<void(const AgentEvent&)> onEvent;

    /// Names a stored agents file that does not load, then starts listening on the socket. A failure is
    /// logged ("agents: " and its description), not retried.
    void start();
    void setEnabled(bool enabled);
    /// Closes every session; returns once their calls in progress have ended, or after `callEndPatience`.
    void closeAllSessions();
    /// Closes the session with this id, if it is still there.
    void endSession(const Uuid& sessionID);
    /// Closes every session of the credential with this id; the owner calls it after revoking that credential.
    void endSessionsOfAgent(const std::string& agentID);
    /// A person's input event from the device named `deviceName`: changing tools are refused for 15 seconds.
    void pauseForPerson(const std::string& deviceName);

    /// The refusal text while a person is using the computer; nothing otherwise.
    std::optional<std::string> pausedReason() const;

    const std::shared_ptr<AgentSocketListener>& listener() const { return listener_; }
    const std::shared_ptr<AgentDisplayControl>& display() const { return display_; }
    const std::string& serverVersion() const { return serverVersion_; }

private:
    struct Session;

    AgentService(bool enabled, std::function<bool()> includeTypedText, Environment environment);

    void accept(std::shared_ptr<AgentSocketConnection> connection);
    void lineArrived(const std::shared_ptr<Session>& session, Bytes line);
    void drainInbox(const std::shared_ptr<Session>& session);
    void handleLine(const std::shared_ptr<Session>& session, const Bytes& line, std::function<void()> done);
    void handleHello(const std::shared_ptr<Session>& session, const Bytes& line);
    void admit(const std::shared_ptr<Session>& session, const AgentCredential& credential);
    void refuse(const std::shared_ptr<Session>& session, const std::string& reason, const std::string& phrase);
    /// `reason`: why the connection ended itself, when it did.
    void sessionEnded(const Uuid& sessionID, const std::optional<std::string>& reason);
    void logToolCall(const std::string& name, const std::optional<AgentAction>& action, const std::string& tool,
                     const std::optional<std::string>& error);
    void publishSessions();
    void emit(const AgentEvent& event);
    std::vector<std::shared_ptr<AgentSocketConnection>> connectionsWhere(
        const std::function<bool(const Session&)>& matches) const;

    std::function<bool()> includeTypedText_;
    AgentTokens* tokens_;
    std::shared_ptr<Clock> clock_;
    std::string serverVersion_;
    std::shared_ptr<AgentSocketListener> listener_;
    std::shared_ptr<AgentDisplayControl> display_;
    std::shared_ptr<AgentToolbox> toolbox_;
    std::unique_ptr<SerialQueue> background_;

    mutable std::mutex lock_;
    bool enabled_;
    std::map<Uuid, std::shared_ptr<Session>> sessions_;
    Clock::TimePoint pausedUntil_ = Clock::TimePoint::min();
    std::string pausedBy_;
};

} // namespace quillmoor
