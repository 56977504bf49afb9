#include "core/agents/MCPServer.hpp"

#include "core/agents/AgentToolError.hpp"
#include "core/agents/AgentTools.hpp"
#include "protocol/wire/Base64.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <stop_token>
#include <utility>
#include <vector>

namespace quillmoor {
namespace {

constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int parseError = -32700;

// Built from moved members so that a screenshot is moved, not copied, into each enclosing level.
JSONValue objectOf(std::vector<JSONValue::Member> members) { return JSONValue::object(std::move(members)); }

template <class... Values>
std::vector<JSONValue::Member> members(std::pair<const char*, Values>... pairs) {
    std::vector<JSONValue::Member> list;
    list.reserve(sizeof...(pairs));
    (list.emplace_back(pairs.first, JSONValue(std::move(pairs.second))), ...);
    return list;
}

JSONValue result(const JSONValue& id, JSONValue body) {
    return objectOf(
        members(std::pair{"jsonrpc", JSONValue("2.0")}, std::pair{"id", id}, std::pair{"result", std::move(body)}));
}

JSONValue error(const JSONValue& id, int code, std::string message) {
    return JSONValue::object({{"jsonrpc", "2.0"},
                              {"id", id},
                              {"error", JSONValue::object({{"code", code}, {"message", std::move(message)}})}});
}

JSONValue textBlock(std::string text) { return JSONValue::object({{"type", "text"}, {"text", std::move(text)}}); }

JSONValue imageBlock(const Bytes& png) {
    return objectOf(members(std::pair{"type", JSONValue("image")}, std::pair{"data", JSONValue(Base64::encode(png))},
                            std::pair{"mimeType", JSONValue("image/png")}));
}

JSONValue toolResult(std::vector<JSONValue> content, bool isError) {
    return objectOf(
        members(std::pair{"content", JSONValue::array(std::move(content))}, std::pair{"isError", JSONValue(isError)}));
}

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

std::string instructions(ScreenSpace space) {
    return "Controls this Mac's screen, mouse and keyboard. Screenshots are " + std::to_string(space.width) + "x" +
           std::to_string(space.height) + "; every coordinate is in screenshot pixels. " +
           "Take a screenshot before clicking, and again after anything that changes the screen. " +
           "To press buttons, choose menu items or fill fields, prefer ui_tree or find_element and then " +
           "press_element or set_element_value: they work by element, not by position. " +
           "Use open_app and focus_app to switch apps rather than clicking the Dock.";
}

std::optional<JSONValue> member(const std::optional<JSONValue>& value, std::string_view name) {
    if (!value) return std::nullopt;
    return (*value)[name];
}

const char* const cancelledByAgent = "the agent cancelled the call";
const char* const agentWent = "the agent disconnected";
const std::string_view cancellationMethod = "notifications/cancelled";
// Cancellations remembered for requests not yet begun.
constexpr std::size_t earlyCancellations = 8;

bool isStop(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AgentToolError& e) {
        return e.kind() == AgentToolError::Kind::stopped;
    } catch (...) {
    }
    return false;
}

} // namespace

// One tool call from the parsed action to the reply. It lives as long as the toolbox and the settle timer
// hold it, so the server may go on (or go away) meanwhile. Once stopped it answers nothing, and the log hears
// why it ended where it did.
class MCPServer::ToolCall : public std::enable_shared_from_this<ToolCall> {
public:
    ToolCall(JSONValue id, std::string tool, std::shared_ptr<AgentToolbox> toolbox, std::shared_ptr<Clock> clock,
             Clock::Duration settleDelay, ToolCallHandler onToolCall, Reply reply)
        : id_(std::move(id)), tool_(std::move(tool)), toolbox_(std::move(toolbox)), clock_(std::move(clock)),
          settleDelay_(settleDelay), onToolCall_(std::move(onToolCall)), reply_(std::move(reply)) {}

    const JSONValue& id() const { return id_; }
    /// Ready once the call has ended.
    std::shared_future<void> ended() const { return endedFuture_; }

    void run(const std::optional<JSONValue>& arguments) {
        AgentTools::Call call{AgentAction::Screenshot{}, false};
        try {
            call = AgentTools::action(tool_, arguments);
        } catch (const std::exception& e) {
            fail(e.what());
            return;
        }
        action_ = call.action;
        screenshotAfter_ = call.screenshotAfter;
        if (stop_.stop_requested()) return fail(AgentToolError::stopped(false).what(), true);
        if (call.action.as<AgentAction::Screenshot>())
            takeScreenshot();
        else
            perform();
    }

    /// Stops the call for `reason`, the log's words; nothing once it has ended.
    void stop(std::string reason) {
        {
            std::lock_guard guard(lock_);
            if (finished_ || stoppedBecause_) return;
            stoppedBecause_ = std::move(reason);
        }
        stop_.request_stop();
    }

private:
    void perform() {
        toolbox_->perform(*action_, stop_.get_token(),
                          [self = shared_from_this()](std::optional<std::string> text, std::exception_ptr error) {
                              if (error) return self->fail(descriptionOf(error), isStop(error));
                              self->content_.push_back(textBlock(text ? std::move(*text) : "done"));
                              if (!self->screenshotAfter_ || self->stop_.stop_requested()) return self->succeed();
                              self->clock_->schedule(self->settleDelay_, [self] { self->takeScreenshot(); });
                          });
    }

    void takeScreenshot() {
        toolbox_->screenshot(
            [self = shared_from_this()](std::optional<AgentScreenshot> shot, std::exception_ptr error) {
                if (error || !shot) return self->fail(descriptionOf(error));
                self->content_.push_back(imageBlock(shot->png));
                self->succeed();
            });
    }

    void succeed() { finish(std::nullopt, toolResult(std::move(content_), false)); }

    /// `stopped`: the failure is the stop itself, whose text the stop's reason leads.
    void fail(std::string text, bool stopped = false) {
        JSONValue result = toolResult({textBlock(text)}, true);
        finish(std::move(text), std::move(result), stopped);
    }

    void finish(std::optional<std::string> error, JSONValue result, bool stopped = false) {
        std::optional<std::string> reason;
        {
            std::lock_guard guard(lock_);
            finished_ = true;
            reason = stoppedBecause_;
        }
        if (reason && stopped) error = *reason + ", so " + *error;
        if (onToolCall_) onToolCall_(action_, tool_, error);
        // Let go of it: what the reply holds (the owner's session) may hold the server, which holds this call.
        const Reply reply = std::move(reply_);
        reply(reason ? std::nullopt : std::optional<JSONValue>(std::move(result)));
        ended_.set_value();
    }

    const JSONValue id_;
    std::string tool_;
    std::shared_ptr<AgentToolbox> toolbox_;
    std::shared_ptr<Clock> clock_;
    Clock::Duration settleDelay_;
    ToolCallHandler onToolCall_;
    Reply reply_;
    std::optional<AgentAction> action_;
    bool screenshotAfter_ = false;
    std::vector<JSONValue> content_;
    std::stop_source stop_;

    std::promise<void> ended_;
    std::shared_future<void> endedFuture_ = ended_.get_future().share();

    std::mutex lock_;
    bool finished_ = false;
    std::optional<std::string> stoppedBecause_;
};

MCPServer::MCPServer(std::shared_ptr<AgentToolbox> toolbox, std::string serverVersion, Clock::Duration settleDelay,
                     std::shared_ptr<Clock> clock)
    : toolbox_(std::move(toolbox)), serverVersion_(std::move(serverVersion)), settleDelay_(settleDelay),
      clock_(std::move(clock)) {}

void MCPServer::setOnToolCall(ToolCallHandler handler) { onToolCall_ = std::move(handler); }

std::optional<std::string> MCPServer::clientName() const {
    std::lock_guard lock(mutex_);
    return clientName_;
}

JSONValue MCPServer::parseErrorReply() { return error(nullptr, parseError, "Parse error"); }

void MCPServer::handleLine(ByteView line, LineReply reply) {
    std::optional<JSONValue> message;
    try {
        message = JSONValue::parse(line);
    } catch (const JSONValue::ParseError&) {
        reply(parseErrorReply().line());
        return;
    }
    handle(*message, [reply = std::move(reply)](std::optional<JSONValue> answer) {
        reply(answer ? std::optional<Bytes>(answer->line()) : std::nullopt);
    });
}

void MCPServer::handle(const JSONValue& message, Reply reply) {
    if (message.kind() != JSONValue::Kind::object || message.memberCount() == 0) return reply(std::nullopt);
    const auto id = message["id"];
    const auto methodValue = message["method"];
    const auto method = methodValue ? methodValue->string() : std::nullopt;
    if (!method) {
        if (!id) return reply(std::nullopt);
        return reply(error(*id, invalidRequest, "Invalid request"));
    }
    // A notification is taken without effect; a request without an id is not carried out.
    if (!id) return reply(std::nullopt);

    const auto params = message["params"];
    if (*method == "initialize") return reply(result(*id, initialize(params)));
    if (*method == "ping") return reply(result(*id, JSONValue::object({})));
    if (*method == "tools/list") {
        static const JSONValue tools = JSONValue::object({{"tools", JSONValue::array(AgentTools::definitions())}});
        return reply(result(*id, tools));
    }
    if (*method == "tools/call") return callTool(*id, params, std::move(reply));
    reply(error(*id, methodNotFound, "Method not found: " + *method));
}

JSONValue MCPServer::initialize(const std::optional<JSONValue>& params) {
    const auto name = member(member(params, "clientInfo"), "name");
    {
        std::lock_guard lock(mutex_);
        clientName_ = name ? name->string() : std::nullopt;
    }
    const auto asked = member(params, "protocolVersion");
    const auto askedVersion = asked ? asked->string() : std::nullopt;
    std::string version(protocolVersions.front());
    for (std::string_view supported : protocolVersions)
        if (askedVersion == supported) version = supported;
    return JSONValue::object({
        {"protocolVersion", version},
        {"capabilities", JSONValue::object({{"tools", JSONValue::object({})}})},
        {"serverInfo", JSONValue::object({{"name", "quillmoor"}, {"version", serverVersion_}})},
        {"instructions", instructions(toolbox_->screenSpace())},
    });
}

void MCPServer::callTool(const JSONValue& id, const std::optional<JSONValue>& params, Reply reply) {
    const auto nameValue = member(params, "name");
    std::string tool = nameValue ? nameValue->string().value_or("") : "";
    auto call = std::make_shared<ToolCall>(id, std::move(tool), toolbox_, clock_, settleDelay_, onToolCall_,
                                           [id, reply = std::move(reply)](std::optional<JSONValue> outcome) {
                                               if (!outcome) return reply(std::nullopt);
                                               reply(result(id, std::move(*outcome)));
                                           });
    std::optional<std::string> stopBecause;
    {
        std::lock_guard lock(mutex_);
        const auto early = std::find(cancelledEarly_.begin(), cancelledEarly_.end(), id);
        if (ended_) {
            stopBecause = agentWent;
        } else if (early != cancelledEarly_.end()) {
            cancelledEarly_.erase(early);
            stopBecause = cancelledByAgent;
        }
        running_ = call;
    }
    if (stopBecause) call->stop(*stopBecause);
    call->run(member(params, "arguments"));
}

std::optional<JSONValue> MCPServer::cancelledRequest(ByteView line) {
    // Most lines are requests, some of them megabytes of screenshot: only a line that names the method is read.
    const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    if (text.find(cancellationMethod) == std::string_view::npos) return std::nullopt;
    std::optional<JSONValue> message;
    try {
        message = JSONValue::parse(line);
    } catch (const JSONValue::ParseError&) {
        return std::nullopt;
    }
    const auto method = (*message)["method"];
    if (!method || method->string() != cancellationMethod || (*message)["id"]) return std::nullopt;
    return member((*message)["params"], "requestId");
}

void MCPServer::cancel(const JSONValue& requestId) {
    std::shared_ptr<ToolCall> call;
    {
        std::lock_guard lock(mutex_);
        if (running_ && running_->id() == requestId) {
            call = running_;
        } else {
            cancelledEarly_.push_back(requestId);
            if (cancelledEarly_.size() > earlyCancellations) cancelledEarly_.pop_front();
        }
    }
    if (call) call->stop(cancelledByAgent);
}

void MCPServer::awaitCall(std::chrono::milliseconds limit) const {
    std::shared_ptr<ToolCall> call;
    {
        std::lock_guard lock(mutex_);
        call = running_;
    }
    if (call) call->ended().wait_for(limit);
}

void MCPServer::endCalls() {
    std::shared_ptr<ToolCall> call;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        call = running_;
    }
    if (call) call->stop(agentWent);
}

} // namespace quillmoor
