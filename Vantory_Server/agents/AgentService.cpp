#include "Vantory_Server/agents/AgentService.hpp"

#include "core/agents/AgentAction.hpp"
#include "core/agents/AgentCredential.hpp"
#include "core/agents/AgentHello.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/JSONValue.hpp"
#include "core/agents/MCPServer.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/wire/PrintableText.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace quillmoor {

namespace {

const std::string notAHelloReason = "This is not a quillmoor-mcp hello.";
const std::string versionReason = "This quillmoor-mcp does not match Vantory Server. Use the one inside the app.";
const std::string agentsOffReason = "Agents are turned off in Vantory Server ▸ Settings ▸ Agents.";
const std::string unknownTokenReason =
    "Vantory Server does not know this token. It may have been removed; add the agent again in Settings ▸ "
    "Agents.";
const std::string agentsUnreadableReason =
    "Vantory Server could not read its list of agents, so it cannot check this token. Its Activity window says "
    "why; add the agent again in Settings ▸ Agents.";

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

} // namespace

// One accepted connection. `snapshot` and `server` are guarded by the service's lock; the inbox by its own.
struct AgentService::Session {
    Session(Uuid id, std::shared_ptr<AgentSocketConnection> connection)
        : id(id), connection(std::move(connection)), queue("com.veltar.quillmoor.agent-session") {}

    const Uuid id;
    const std::shared_ptr<AgentSocketConnection> connection;
    std::optional<AgentSessionSnapshot> snapshot;
    std::shared_ptr<MCPServer> server;

    // Lines wait here while an earlier one is handled, so one agent's requests never overlap.
    SerialQueue queue;
    std::mutex inboxLock;
    std::deque<Bytes> inbox;
    bool handling = false;
};

std::shared_ptr<AgentService> AgentService::make(bool enabled, bool wantsOwnDisplay,
                                                 std::function<bool()> includeTypedText, Environment environment) {
    if (!environment.makeToolbox) throw std::invalid_argument("the agent service needs a toolbox");
    auto makeToolbox = environment.makeToolbox;
    auto makeDisplay = environment.makeDisplay;
    std::shared_ptr<AgentService> service(new AgentService(enabled, std::move(includeTypedText), std::move(environment)));

    service->display_ = makeDisplay ? makeDisplay(wantsOwnDisplay) : nullptr;
    if (!service->display_) service->display_ = std::make_shared<MainDisplayForAgents>();

    std::weak_ptr<AgentService> weak = service;
    std::weak_ptr<AgentDisplayControl> display = service->display_;
    AgentToolboxHooks hooks;
    hooks.prepare = [display](std::function<void()> done) {
        if (auto target = display.lock()) {
            target->prepare(std::move(done));
        } else {
            done();
        }
    };
    hooks.workingDisplay = [display]() -> std::optional<std::uint32_t> {
        auto target = display.lock();
        return target ? target->workingDisplay() : std::nullopt;
    };
    hooks.workingDisplaySize = [display]() -> std::optional<DisplaySize> {
        auto target = display.lock();
        return target ? target->workingDisplaySize() : std::nullopt;
    };
    hooks.pausedReason = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->pausedReason() : std::nullopt;
    };
    service->toolbox_ = makeToolbox(std::move(hooks));
    return service;
}

AgentService::AgentService(bool enabled, std::function<bool()> includeTypedText, Environment environment)
    : includeTypedText_(std::move(includeTypedText)),
      tokens_(environment.tokens ? environment.tokens : &AgentTokens::shared()),
      clock_(environment.clock ? environment.clock : Clock::system()),
      serverVersion_(environment.serverVersion.empty() ? "dev" : environment.serverVersion),
      listener_(AgentSocketListener::make(environment.socketPath.empty() ? defaultAgentSocketPath()
                                                                         : environment.socketPath)),
      background_(std::make_unique<SerialQueue>("com.veltar.quillmoor.agent-service")),
      enabled_(enabled) {}

AgentService::~AgentService() {
    listener_->stop();
    for (const auto& [id, session] : sessions_) session->connection->close();
}

void AgentService::emit(const AgentEvent& event) {
    if (onEvent) onEvent(event);
}

void AgentService::start() {
    // Agents whose file did not load are named now, not taken for none until the next one is added.
    if (auto damage = tokens_->damageNotice()) emit(AgentEvent::log(*damage));
    std::weak_ptr<AgentService> weak = weak_from_this();
    display_->setOnLog([weak](const std::string& text) {
        if (auto self = weak.lock()) self->emit(AgentEvent::log(text));
    });
    listener_->onConnection = [weak](std::shared_ptr<AgentSocketConnection> connection) {
        if (auto self = weak.lock()) {
            self->accept(std::move(connection));
        } else {
            connection->close();
        }
    };
    listener_->onRefused = [weak](const std::string& sentence) {
        if (auto self = weak.lock()) self->emit(AgentEvent::log(sentence));
    };
    try {
        listener_->start();
    } catch (const std::exception& error) {
        emit(AgentEvent::log(std::string("agents: ") + error.what()));
    }
}

void AgentService::setEnabled(bool enabled) {
    {
        std::lock_guard guard(lock_);
        enabled_ = enabled;
    }
    if (!enabled) {
        closeAllSessions();
        emit(AgentEvent::log("agents turned off"));
    } else {
        emit(AgentEvent::log("agents allowed"));
    }
}

std::vector<std::shared_ptr<AgentSocketConnection>> AgentService::connectionsWhere(
    const std::function<bool(const Session&)>& matches) const {
    std::vector<std::shared_ptr<AgentSocketConnection>> found;
    std::lock_guard guard(lock_);
    for (const auto& [id, session] : sessions_) {
        if (matches(*session)) found.push_back(session->connection);
    }
    return found;
}

// Connections are closed outside the lock: a close runs the end of its session, which takes the lock. Their
// calls stop at their next step; their ends are waited for, briefly, so that they are said before what the
// caller says next (a quit's last line).
void AgentService::closeAllSessions() {
    std::vector<std::shared_ptr<MCPServer>> servers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, session] : sessions_)
            if (session->server) servers.push_back(session->server);
    }
    for (const auto& connection : connectionsWhere([](const Session&) { return true; })) connection->close();
    for (const auto& server : servers) server->awaitCall(callEndPatience);
}

void AgentService::endSession(const Uuid& sessionID) {
    for (const auto& connection : connectionsWhere([&](const Session& s) { return s.id == sessionID; })) {
        connection->close();
    }
}

void AgentService::endSessionsOfAgent(const std::string& agentID) {
    const auto ofAgent = [&](const Session& s) { return s.snapshot && s.snapshot->agentID == agentID; };
    for (const auto& connection : connectionsWhere(ofAgent)) connection->close();
}

void AgentService::accept(std::shared_ptr<AgentSocketConnection> connection) {
    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>(Uuid::random(), connection);
    } catch (const std::exception&) {
        connection->close();
        return;
    }
    {
        std::lock_guard guard(lock_);
        sessions_.emplace(session->id, session);
    }

    std::weak_ptr<AgentService> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    const Uuid id = session->id;
    connection->onLine = [weak, weakSession](Bytes line) {
        auto self = weak.lock();
        auto target = weakSession.lock();
        if (self && target) self->lineArrived(target, std::move(line));
    };
    connection->onClose = [weak, id, weakConnection = std::weak_ptr(connection)] {
        auto self = weak.lock();
        if (!self) return;
        const auto closed = weakConnection.lock();
        self->sessionEnded(id, closed ? closed->closeReason() : std::nullopt);
    };
    connection->start();

    clock_->schedule(helloTimeout, [weak, weakSession] {
        auto self = weak.lock();
        auto target = weakSession.lock();
        if (!self || !target) return;
        bool admitted;
        {
            std::lock_guard guard(self->lock_);
            admitted = target->server != nullptr;
        }
        if (!admitted) target->connection->close();
    });
}

// A cancellation of the call in progress takes effect as it arrives, not in its turn after that call; it then
// waits its turn like any line, and is taken without effect.
void AgentService::lineArrived(const std::shared_ptr<Session>& session, Bytes line) {
    if (const auto cancelled = MCPServer::cancelledRequest(ByteView(line))) {
        std::shared_ptr<MCPServer> server;
        {
            std::lock_guard guard(lock_);
            server = session->server;
        }
        if (server) server->cancel(*cancelled);
    }
    {
        std::lock_guard guard(session->inboxLock);
        session->inbox.push_back(std::move(line));
        if (session->handling) return;
        session->handling = true;
    }
    session->queue.post([weak = weak_from_this(), session] {
        if (auto self = weak.lock()) self->drainInbox(session);
    });
}

// Handles the oldest waiting line; when it is done, the next one. Lines that were waiting when the connection
// closed are still handled, in order, but their tool calls no longer begin: the agent has gone.
void AgentService::drainInbox(const std::shared_ptr<Session>& session) {
    Bytes line;
    {
        std::lock_guard guard(session->inboxLock);
        if (session->inbox.empty()) {
            session->handling = false;
            return;
        }
        line = std::move(session->inbox.front());
        session->inbox.pop_front();
    }
    handleLine(session, line, [weak = weak_from_this(), session] {
        session->queue.post([weak, session] {
            if (auto self = weak.lock()) self->drainInbox(session);
        });
    });
}

void AgentService::handleLine(const std::shared_ptr<Session>& session, const Bytes& line, std::function<void()> done) {
    std::shared_ptr<MCPServer> server;
    {
        std::lock_guard guard(lock_);
        server = session->server;
    }
    if (!server) {
        handleHello(session, line);
        done();
        return;
    }

    // A line that is not JSON gets the parse error with id null; the session goes on.
    server->handleLine(ByteView(line), [connection = session->connection, done](std::optional<Bytes> reply) {
        if (reply) connection->send(std::move(*reply));
        done();
    });
}

void AgentService::handleHello(const std::shared_ptr<Session>& session, const Bytes& line) {
    const AgentHello hello = AgentHello::parse(ByteView(line));
    if (hello.verdict == AgentHello::Verdict::notAHello) {
        refuse(session, notAHelloReason, "a connection that did not say hello");
        return;
    }
    if (hello.verdict == AgentHello::Verdict::otherVersion) {
        refuse(session, versionReason, "a helper speaking another version");
        return;
    }
    bool enabled;
    {
        std::lock_guard guard(lock_);
        enabled = enabled_;
    }
    if (!enabled) {
        refuse(session, agentsOffReason, "an agent while agents are off");
        return;
    }
    const auto credential = tokens_->verify(hello.token);
    if (!credential && tokens_->couldNotRead()) {
        refuse(session, agentsUnreadableReason, "an agent while the agents could not be read");
        return;
    }
    if (!credential) {
        refuse(session, unknownTokenReason, "an agent with an unknown token");
        return;
    }
    admit(session, *credential);
}

void AgentService::admit(const std::shared_ptr<Session>& session, const AgentCredential& credential) {
    auto server = std::make_shared<MCPServer>(toolbox_, serverVersion_, MCPServer::settleDelay, clock_);
    server->setOnToolCall([weak = weak_from_this(), name = credential.name](const std::optional<AgentAction>& action,
                                                                            const std::string& tool,
                                                                            const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->logToolCall(name, action, tool, error);
    });
    {
        std::lock_guard guard(lock_);
        // A connection that ended while its hello was checked is not welcomed.
        if (!sessions_.count(session->id)) return;
        session->server = server;
        session->snapshot = AgentSessionSnapshot{session->id, credential.id, credential.name, Date::now()};
    }
    tokens_->noteUsed(credential.id);
    session->connection->send(
        JSONValue::object({{"agent", credential.name}, {"quillmoor", "welcome"}}).line());
    emit(AgentEvent::log("agent " + inQuotes(credential.name) + " connected (pid " +
                         std::to_string(session->connection->peerPID()) + ")"));
    publishSessions();
    emit(AgentEvent::credentialsChanged());
}

void AgentService::refuse(const std::shared_ptr<Session>& session, const std::string& reason,
                          const std::string& phrase) {
    session->connection->send(JSONValue::object({{"quillmoor", "refused"}, {"reason", reason}}).line());
    emit(AgentEvent::log("agents: refused " + phrase));
    // Held weakly: a connection that went meanwhile needs no closing, and a timer pending at exit must not
    // keep one alive.
    clock_->schedule(refusalCloseDelay, [weak = std::weak_ptr(session->connection)] {
        if (auto connection = weak.lock()) connection->close();
    });
}

void AgentService::sessionEnded(const Uuid& sessionID, const std::optional<std::string>& reason) {
    std::optional<AgentSessionSnapshot> ended;
    std::shared_ptr<MCPServer> server;
    bool othersRemain = false;
    {
        std::lock_guard guard(lock_);
        const auto found = sessions_.find(sessionID);
        if (found == sessions_.end()) return;
        ended = found->second->snapshot;
        server = found->second->server;
        sessions_.erase(found);
        othersRemain = std::any_of(sessions_.begin(), sessions_.end(),
                                   [](const auto& entry) { return entry.second->snapshot.has_value(); });
    }
    // Nothing an agent asked goes on once it has gone: its text stops at the next character.
    if (server) server->endCalls();
    if (!ended) return;
    // The session's end is said before what follows from it.
    if (reason) emit(AgentEvent::log("agents: ended the session of " + inQuotes(ended->name) + ": " + *reason));
    emit(AgentEvent::log("agent " + inQuotes(ended->name) + " disconnected"));
    if (!othersRemain) {
        // Giving the display back waits for the display's own queue, so it runs off the caller's thread.
        background_->post([display = display_] { display->giveBack("the last agent disconnected"); });
    }
    publishSessions();
}

void AgentService::publishSessions() {
    std::vector<AgentSessionSnapshot> snapshots;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, session] : sessions_) {
            if (session->snapshot) snapshots.push_back(*session->snapshot);
        }
    }
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& a, const auto& b) { return a.connectedAt < b.connectedAt; });
    emit(AgentEvent::sessionsChanged(std::move(snapshots)));
}

void AgentService::logToolCall(const std::string& name, const std::optional<AgentAction>& action,
                               const std::string& tool, const std::optional<std::string>& error) {
    const bool includeText = includeTypedText_ && includeTypedText_();
    std::string sentence = "agent " + inQuotes(name) + ": " + (action ? action->summary(includeText) : tool);
    if (error) sentence += " failed: " + *error;
    emit(AgentEvent::log(sentence));
}

void AgentService::pauseForPerson(const std::string& deviceName) {
    // The name is the device's own choice: it must not break or forge a log line or the agents' text.
    const std::string name = printableText(deviceName);
    bool started;
    {
        std::lock_guard guard(lock_);
        const auto now = clock_->now();
        const bool running = pausedUntil_ > now;
        pausedUntil_ = now + pauseLength;
        pausedBy_ = name;
        const bool agentConnected = std::any_of(sessions_.begin(), sessions_.end(),
                                                [](const auto& entry) { return entry.second->snapshot.has_value(); });
        started = !running && agentConnected;
    }
    if (started) emit(AgentEvent::log("agents paused: " + name + " is using the Mac"));
}

std::optional<std::string> AgentService::pausedReason() const {
    std::lock_guard guard(lock_);
    const auto now = clock_->now();
    if (pausedUntil_ <= now) return std::nullopt;
    const double remaining = std::chrono::duration<double>(pausedUntil_ - now).count();
    const auto seconds = static_cast<long long>(std::ceil(remaining));
    return "A person is using this Mac from " + pausedBy_ + ", so agents may only look for now. " +
           "Wait about " + std::to_string(seconds) + " seconds without input from them, then try again.";
}

} // namespace quillmoor
