#pragma once

#include "core/agents/AgentAction.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/JSONValue.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The MCP side of one agent session: JSON-RPC 2.0 requests in, replies out. It answers the handshake, lists
/// the tools and runs tool calls on the toolbox; it does no input or output itself.
///
/// Replies come through a callback, exactly once per message, with nothing when nothing is to be sent. The
/// callback may run before `handle` returns (every method but a tool call answers at once, and so may the
/// toolbox), so the caller must not hold a lock the callback takes. A tool call's reply otherwise comes on
/// whichever thread finished the work. The owner hands one server the next message only after the previous
/// reply came, so a server runs one request at a time; only a cancellation of the call in progress, and the
/// agent's going, reach it meanwhile (`cancel`, `endCalls`): the call then stops at its next step and its reply
/// is nothing.
class MCPServer {
public:
    /// Newest first; a client asking for any other version is answered with the first.
    static constexpr std::array<std::string_view, 4> protocolVersions{"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
    /// The wait between an action and the screenshot taken after it, so the screen has redrawn.
    static constexpr std::chrono::milliseconds settleDelay{300};

    /// Told of every tool call once it has ended: the action (none when the name and arguments gave no valid
    /// action), the tool name as sent, and the error text (none on success).
    using ToolCallHandler = std::function<void(const std::optional<AgentAction>& action, const std::string& tool,
                                               const std::optional<std::string>& error)>;
    using Reply = std::function<void(std::optional<JSONValue> reply)>;
    using LineReply = std::function<void(std::optional<Bytes> line)>;

    MCPServer(std::shared_ptr<AgentToolbox> toolbox, std::string serverVersion,
              Clock::Duration settleDelay = MCPServer::settleDelay, std::shared_ptr<Clock> clock = Clock::system());

    /// Answers one parsed message.
    void handle(const JSONValue& message, Reply reply);

    /// Answers one line as received from the agent: a line that is not JSON gets the parse error with id null;
    /// otherwise as `handle`, the reply written as one line.
    void handleLine(ByteView line, LineReply reply);

    /// The reply to a line that is not JSON.
    static JSONValue parseErrorReply();

    /// Set by the owner before the first message.
    void setOnToolCall(ToolCallHandler handler);

    /// The id of the request that `line` cancels, when it is a "notifications/cancelled" naming one; read as
    /// the line arrives, while an earlier request may still be running.
    static std::optional<JSONValue> cancelledRequest(ByteView line);
    /// The agent cancelled the request with this id: the tool call in progress with that id stops, and one not
    /// begun yet does not begin; either answers nothing. Other requests are not touched.
    void cancel(const JSONValue& requestId);
    /// The agent has gone: the tool call in progress stops, and any later one does not begin.
    void endCalls();
    /// Waits at most `limit` for the tool call in progress, if any, to end: told to the handler and answered.
    void awaitCall(std::chrono::milliseconds limit) const;

    /// The client's name from the latest handshake.
    std::optional<std::string> clientName() const;

private:
    class ToolCall;

    JSONValue initialize(const std::optional<JSONValue>& params);
    void callTool(const JSONValue& id, const std::optional<JSONValue>& params, Reply reply);
    void callEnded(const std::shared_ptr<ToolCall>& call);

    std::shared_ptr<AgentToolbox> toolbox_;
    std::string serverVersion_;
    Clock::Duration settleDelay_;
    std::shared_ptr<Clock> clock_;
    ToolCallHandler onToolCall_;

    mutable std::mutex mutex_;
    std::optional<std::string> clientName_;
    std::shared_ptr<ToolCall> running_;
    /// Cancelled requests that were not running when their cancellation came: it can overtake its request
    /// on the way in. The latest few only; an agent never uses a request's id again.
    std::deque<JSONValue> cancelledEarly_;
    bool ended_ = false;
};

} // namespace quillmoor
