#include "Vantory_Server/engine/DeviceChannels.hpp"

#include "Vantory_Server/engine/SendEncoded.hpp"
#include "Vantory_Server/engine/SessionMessages.hpp"
#include "core/terminal/TerminalLink.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/clipboard/ClipboardBoard.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/wire/Hex.hpp"

namespace quillmoor {
namespace {

constexpr auto fileAnswerTimeout = std::chrono::seconds(8);

// The wording of a files or a terminal session.
std::string byPurpose(SessionPurpose purpose, const char* files, const char* terminal) {
    return purpose == SessionPurpose::files ? files : terminal;
}

bool isTerminalMessage(MessageType type) {
    switch (type) {
    case MessageType::terminalOpen:
    case MessageType::terminalData:
    case MessageType::terminalResize:
    case MessageType::terminalClose: return true;
    default: return false;
    }
}

} // namespace

DeviceChannels::DeviceChannels(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
                               SessionLists sessions, std::shared_ptr<const NegotiatedProfile> negotiated,
                               std::shared_ptr<const EngineReports> reports, std::function<void()> publishSessions)
    : configuration_(configuration), environment_(environment), sessions_(std::move(sessions)),
      negotiated_(std::move(negotiated)), reports_(std::move(reports)), publishSessions_(std::move(publishSessions)) {}

void DeviceChannels::setTerminals(std::shared_ptr<TerminalService> terminals) { terminals_ = std::move(terminals); }

void DeviceChannels::add(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                         const std::string& name, const std::optional<Bytes>& clientID) {
    const ViewerSnapshot snapshot = newSnapshot(purpose, name, clientID, *environment_.clock);
    sessions_.of(purpose).append({connection, snapshot, std::nullopt});
    reports_->log(name + byPurpose(purpose, " connected to browse files", " connected for a terminal"));
    publishSessions_();
    std::weak_ptr<DeviceChannels> weak = weak_from_this();
    std::weak_ptr<MessagePeer> weakConnection = connection;
    const Uuid id = snapshot.id;
    connection->setOnFailed([weak, weakConnection, id, purpose, name](std::exception_ptr) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->left(connection, id, purpose, name);
    });
    connection->setOnMessage([weak, weakConnection, id, purpose, name, clientID](Message message) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->handle({connection, id, purpose, name, clientID}, message);
    });
}

void DeviceChannels::left(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, SessionPurpose purpose,
                          const std::string& name) {
    if (!sessions_.of(purpose).remove(connection)) return;
    endSharing(id);
    // The shell lives on, detached, for the terminal service's own lifetime.
    if (auto link = takeTerminalLink(id)) link->disconnected();
    reports_->log(name + byPurpose(purpose, " stopped browsing files", " left its terminal"));
    publishSessions_();
}

std::shared_ptr<TerminalLink> DeviceChannels::takeTerminalLink(const Uuid& id) {
    std::lock_guard guard(terminalLock_);
    auto found = terminalLinks_.find(id);
    if (found == terminalLinks_.end()) return nullptr;
    auto link = found->second;
    terminalLinks_.erase(found);
    return link;
}

void DeviceChannels::handle(const Session& session, const Message& message) {
    if (message.type == MessageType::hello) {
        if (auto decoded = decodeHello(*session.connection, message, *reports_)) hello(session, *decoded);
    } else if (message.type == MessageType::ping) {
        answerPing(*session.connection, message);
    } else if (isFileMessage(message.type)) {
        if (session.purpose == SessionPurpose::files) route(message, session.id);
    } else if (isTerminalMessage(message.type)) {
        forwardToTerminal(session.id, message);
    }
}

void DeviceChannels::hello(const Session& session, const ClientHello& hello) {
    sessions_.of(session.purpose).setPlatform(session.id, hello.platform);
    publishSessions_();
    FeatureSet offered;
    if (session.purpose == SessionPurpose::files && configuration_.shareClipboardAndFiles)
        offered.insert(Feature::files);
    if (session.purpose == SessionPurpose::terminal && configuration_.allowTerminal && terminals_)
        offered.insert(Feature::terminal);
    const FeatureSet agreed = Handshake::features(hello.featureSet(), offered);
    const auto hostName = environment_.hostName ? environment_.hostName() : std::nullopt;
    sendEncoded(*session.connection, MessageType::serverHello,
                ServerHello(Handshake::protocolVersion, hostName.value_or("Mac"), negotiated_->value(), false, false,
                            std::nullopt, agreed));
    if (agreed.empty())
        reports_->log(session.name + " asked for " + byPurpose(session.purpose, "files", "a terminal") +
                      ", but it is off in Settings");
    // Sharing and terminal logs name the device as it authenticated, never as its hello calls itself.
    if (session.purpose == SessionPurpose::files) setUpSharing(agreed, session.connection, session.id, session.name);
    if (session.purpose == SessionPurpose::terminal && agreed.count(Feature::terminal)) openTerminalLink(session);
}

void DeviceChannels::openTerminalLink(const Session& session) {
    if (!terminals_ || !session.clientID) return;
    std::weak_ptr<MessagePeer> weakConnection = session.connection;
    auto link = terminals_->link(
        *session.clientID, session.name,
        [weakConnection](Message message) {
            if (auto connection = weakConnection.lock()) connection->send(message);
        },
        [weakConnection]() -> std::int64_t {
            auto connection = weakConnection.lock();
            return connection ? connection->pendingBytes(Channel::control) : 0;
        });
    std::lock_guard guard(terminalLock_);
    terminalLinks_.try_emplace(session.id, std::move(link));
}

void DeviceChannels::forwardToTerminal(const Uuid& id, const Message& message) {
    std::shared_ptr<TerminalLink> link;
    {
        std::lock_guard guard(terminalLock_);
        if (auto found = terminalLinks_.find(id); found != terminalLinks_.end()) link = found->second;
    }
    if (link) link->handle(message);
}

// Each device's shell lives on, detached, for the terminal service's own lifetime.
// A closed session's own failure handler finds its entry gone and does nothing more.
void DeviceChannels::endAll() {
    for (Peers* list : {sessions_.files.get(), sessions_.terminals.get()})
        for (const auto& connection : list->takeAllConnections()) connection->cancel();
    std::map<Uuid, std::shared_ptr<TerminalLink>> links;
    {
        std::lock_guard guard(terminalLock_);
        links.swap(terminalLinks_);
    }
    for (const auto& [id, link] : links) link->disconnected();
    std::vector<Uuid> ids;
    {
        std::lock_guard guard(sharingLock_);
        for (const auto& [id, entry] : sharing_) ids.push_back(id);
    }
    for (const Uuid& id : ids) endSharing(id);
}

void DeviceChannels::setUpSharing(const FeatureSet& features, const std::shared_ptr<MessagePeer>& connection,
                                  const Uuid& id, const std::string& name) {
    if (features.empty()) return;
    std::weak_ptr<MessagePeer> weakConnection = connection;
    auto sendOn = [weakConnection](Message message) {
        if (auto connection = weakConnection.lock()) connection->send(message);
    };
    // Chunks travel on control until the device opens its transfer connection (and a stream begun there stays
    // there), so both channels' waiting bytes hold the next chunk back.
    auto backlog = [weakConnection]() -> std::int64_t {
        auto connection = weakConnection.lock();
        return connection ? connection->pendingBytes(Channel::transfer) + connection->pendingBytes(Channel::control)
                          : 0;
    };
    std::weak_ptr<const EngineReports> reports = reports_;
    auto logLine = [reports](const std::string& text) {
        if (auto sink = reports.lock()) sink->log(text);
    };
    SessionSharing sharing{
        std::make_shared<TransferSession>(StreamIDs::Side::host, sendOn, backlog, environment_.clock), nullptr,
        nullptr};
    if (features.count(Feature::clipboard) && environment_.clipboard)
        sharing.clipboard = ClipboardBridge::make(environment_.clipboard, environment_.main, sharing.streams, sendOn,
                                                  logLine, environment_.clock);
    if (features.count(Feature::files))
        sharing.files = FileService::make(sharing.streams, sendOn, logLine, environment_.homeFolder.string(),
                                          {.answerTimeout = fileAnswerTimeout,
                                           .clock = environment_.clock,
                                           .uploader = uploaderOf(id)});
    {
        // The first set-up of a session stays; a later one started nothing and is let go.
        std::lock_guard guard(sharingLock_);
        if (!sharing_.try_emplace(id, sharing).second) return;
    }
    if (sharing.clipboard) reports_->log("sharing the clipboard with " + name);
    if (sharing.files) reports_->log(name + " can browse this Mac's files");
    if (sharing.clipboard) sharing.clipboard->start(ClipboardBridge::hostPollInterval);
}

// The paired device the session authenticated as: the same on each of its connections, unlike the session.
std::string DeviceChannels::uploaderOf(const Uuid& id) const {
    for (const Peers* list : {sessions_.viewers.get(), sessions_.files.get()})
        for (const ViewerSnapshot& snapshot : list->snapshots())
            if (snapshot.id == id && snapshot.clientID) return Hex::lowercase(*snapshot.clientID);
    return {};
}

void DeviceChannels::route(const Message& message, const Uuid& id) {
    std::optional<SessionSharing> sharing;
    {
        std::lock_guard guard(sharingLock_);
        if (auto found = sharing_.find(id); found != sharing_.end()) sharing = found->second;
    }
    if (!sharing || sharing->streams->handle(message)) return;
    if (sharing->clipboard && sharing->clipboard->handle(message)) return;
    if (sharing->files) sharing->files->handle(message);
}

void DeviceChannels::endSharing(const Uuid& id) {
    std::optional<SessionSharing> ended;
    {
        std::lock_guard guard(sharingLock_);
        auto found = sharing_.find(id);
        if (found == sharing_.end()) return;
        ended = std::move(found->second);
        sharing_.erase(found);
    }
    if (ended->clipboard) ended->clipboard->stop();
    ended->streams->outbox().close();
    ended->streams->inbox().close();
}

} // namespace quillmoor
