#include "Vantory_Server/engine/HostEngine.hpp"

#include "Vantory_Server/engine/SendEncoded.hpp"
#include "core/capture/CursorTracker.hpp"
#include "platform/screen/Desktop.hpp"
#include "platform/screen/DisplayList.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "core/terminal/TerminalLink.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor {
namespace {

// The wording of a files or a terminal session.
std::string byPurpose(SessionPurpose purpose, const char* files, const char* terminal) {
    return purpose == SessionPurpose::files ? files : terminal;
}

bool isFileMessage(MessageType type) {
    return type == MessageType::fileRequest || type == MessageType::transferChunk ||
           type == MessageType::transferControl;
}

bool isSharingMessage(MessageType type) {
    return isFileMessage(type) || type == MessageType::clipboardOffer || type == MessageType::clipboardRequest;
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

void answerPing(MessagePeer& connection, const Message& ping) {
    connection.send(Message(MessageType::pong, ClockSync::pongPayload(ping.payload, Clock::micros())));
}

} // namespace

ViewerSnapshot HostEngine::newSnapshot(SessionPurpose purpose, const std::string& name,
                                       const std::optional<Bytes>& clientID) const {
    return {.id = Uuid::random(),
            .purpose = purpose,
            .name = name,
            .platform = std::nullopt,
            .clientID = clientID,
            .connectedAt = Date::fromSystem(environment_.clock->wallNow())};
}

void HostEngine::addViewer(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
                           const std::optional<Bytes>& clientID) {
    const bool first = peers_.count() == 0;
    std::optional<std::uint32_t> agentDisplay;
    if (first && willArrangeForViewer_) {
        agentDisplay = willArrangeForViewer_();
        std::lock_guard guard(watchLock_);
        watchedAgentDisplay_ = agentDisplay;
    }
    const ViewerSnapshot snapshot = newSnapshot(SessionPurpose::display, name, clientID);
    peers_.append({connection, snapshot, std::nullopt});
    log("viewer connected: " + name + " (" + std::to_string(peers_.count()) + " total)");
    publishViewers();
    if (!configuration_.allowDisplaySleep) wakefulness_->begin("Vantory viewer connected");
    {
        std::lock_guard guard(teardownLock_);
        teardownDone_ = false;
    }
    if (agentDisplay) {
        log("watching the agents' display");
        startCaptureSoon(*agentDisplay);
    } else if (first && !displaySession_) {
        startCaptureSoon(mainDisplay());
    } else if (first) {
        awaitViewerGeometry(snapshot.id, name);
    }
    std::weak_ptr<HostEngine> weak = weak_from_this();
    std::weak_ptr<MessagePeer> weakConnection = connection;
    const Uuid id = snapshot.id;
    connection->setOnFailed([weak, weakConnection, id, name](std::exception_ptr) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->viewerLeft(connection, id, name);
    });
    connection->setOnMessage([weak, weakConnection, id, name](Message message) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->handleViewerMessage(connection, id, name, message);
    });
    for (const auto& [imageID, png] : cursorTracker_->knownImages())
        connection->send(Message(MessageType::cursorImage, CursorImageMessage::encode(imageID, png)));
    cursorTracker_->resendCurrentPosition();
    requestKeyframe();
}

void HostEngine::viewerLeft(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& name) {
    if (!peers_.remove(connection)) return;
    endSharing(id);
    inputInjector_->releaseAll();
    const std::size_t remaining = peers_.count();
    log("viewer disconnected: " + name + " (" + std::to_string(remaining) + " remain)");
    publishViewers();
    if (remaining == 0) lastViewerTeardown(false);
}

void HostEngine::handleViewerMessage(const std::shared_ptr<MessagePeer>& connection, const Uuid& id,
                                     const std::string& name, const Message& message) {
    switch (message.type) {
    case MessageType::hello:
        if (auto hello = decodeHello(*connection, message)) viewerHello(connection, id, name, *hello);
        break;
    case MessageType::displayGeometry: viewerGeometry(message.payload); break;
    case MessageType::input: viewerInput(message.payload, name); break;
    case MessageType::ping: answerPing(*connection, message); break;
    case MessageType::keyframeRequest: requestKeyframe(); break;
    case MessageType::networkReport: viewerNetworkReport(message.payload); break;
    default:
        if (isSharingMessage(message.type)) routeSharingMessage(message, id);
        break;
    }
}

void HostEngine::addSessionPeer(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                                const std::string& name, const std::optional<Bytes>& clientID) {
    const ViewerSnapshot snapshot = newSnapshot(purpose, name, clientID);
    peersFor(purpose).append({connection, snapshot, std::nullopt});
    log(name + byPurpose(purpose, " connected to browse files", " connected for a terminal"));
    publishViewers();
    std::weak_ptr<HostEngine> weak = weak_from_this();
    std::weak_ptr<MessagePeer> weakConnection = connection;
    const Uuid id = snapshot.id;
    connection->setOnFailed([weak, weakConnection, id, purpose, name](std::exception_ptr) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->sessionPeerLeft(connection, id, purpose, name);
    });
    connection->setOnMessage([weak, weakConnection, id, purpose, name, clientID](Message message) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->handleSessionPeerMessage({connection, id, purpose, name, clientID}, message);
    });
}

void HostEngine::sessionPeerLeft(const std::shared_ptr<MessagePeer>& connection, const Uuid& id,
                                 SessionPurpose purpose, const std::string& name) {
    if (!peersFor(purpose).remove(connection)) return;
    endSharing(id);
    std::shared_ptr<TerminalLink> link;
    {
        std::lock_guard guard(terminalLock_);
        if (auto found = terminalLinks_.find(id); found != terminalLinks_.end()) {
            link = found->second;
            terminalLinks_.erase(found);
        }
    }
    // The shell lives on, detached, for the terminal service's own lifetime.
    if (link) link->disconnected();
    log(name + byPurpose(purpose, " stopped browsing files", " left its terminal"));
    publishViewers();
}

void HostEngine::handleSessionPeerMessage(const SessionPeer& session, const Message& message) {
    if (message.type == MessageType::hello) {
        if (auto hello = decodeHello(*session.connection, message)) sessionPeerHello(session, *hello);
    } else if (message.type == MessageType::ping) {
        answerPing(*session.connection, message);
    } else if (isFileMessage(message.type)) {
        if (session.purpose == SessionPurpose::files) routeSharingMessage(message, session.id);
    } else if (isTerminalMessage(message.type)) {
        forwardToTerminal(session.id, message);
    }
}

std::optional<ClientHello> HostEngine::decodeHello(MessagePeer& connection, const Message& message) {
    ClientHello hello;
    try {
        hello = ClientHello::decode(message.payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (hello.protocolVersion == Handshake::protocolVersion) return hello;
    log("refusing " + printableText(hello.clientName) + ": protocol " + std::to_string(hello.protocolVersion) +
        ", this host speaks " + std::to_string(Handshake::protocolVersion));
    connection.cancel();
    return std::nullopt;
}

void HostEngine::sessionPeerHello(const SessionPeer& session, const ClientHello& hello) {
    peersFor(session.purpose).setPlatform(session.id, hello.platform);
    publishViewers();
    FeatureSet offered;
    if (session.purpose == SessionPurpose::files && configuration_.shareClipboardAndFiles)
        offered.insert(Feature::files);
    if (session.purpose == SessionPurpose::terminal && configuration_.allowTerminal && terminals_)
        offered.insert(Feature::terminal);
    const FeatureSet agreed = Handshake::features(hello.featureSet(), offered);
    const auto hostName = environment_.hostName ? environment_.hostName() : std::nullopt;
    sendEncoded(*session.connection, MessageType::serverHello,
                ServerHello(Handshake::protocolVersion, hostName.value_or("Mac"), negotiated_.value(), false, false,
                            std::nullopt, agreed));
    if (agreed.empty())
        log(session.name + " asked for " + byPurpose(session.purpose, "files", "a terminal") +
            ", but it is off in Settings");
    // Sharing and terminal logs name the device as it authenticated, never as its hello calls itself.
    if (session.purpose == SessionPurpose::files) setUpSharing(agreed, session.connection, session.id, session.name);
    if (session.purpose == SessionPurpose::terminal && agreed.count(Feature::terminal)) openTerminalLink(session);
}

void HostEngine::openTerminalLink(const SessionPeer& session) {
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

void HostEngine::forwardToTerminal(const Uuid& id, const Message& message) {
    std::shared_ptr<TerminalLink> link;
    {
        std::lock_guard guard(terminalLock_);
        if (auto found = terminalLinks_.find(id); found != terminalLinks_.end()) link = found->second;
    }
    if (link) link->handle(message);
}

} // namespace quillmoor
