#include "Vantory_Server/engine/SessionMessages.hpp"

#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor {

std::optional<ClientHello> decodeHello(MessagePeer& connection, const Message& message, const EngineReports& reports) {
    ClientHello hello;
    try {
        hello = ClientHello::decode(message.payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (hello.protocolVersion == Handshake::protocolVersion) return hello;
    reports.log("refusing " + printableText(hello.clientName) + ": protocol " + std::to_string(hello.protocolVersion) +
                ", this host speaks " + std::to_string(Handshake::protocolVersion));
    connection.cancel();
    return std::nullopt;
}

void answerPing(MessagePeer& connection, const Message& ping) {
    connection.send(Message(MessageType::pong, ClockSync::pongPayload(ping.payload, Clock::micros())));
}

ViewerSnapshot newSnapshot(SessionPurpose purpose, const std::string& name, const std::optional<Bytes>& clientID,
                           const Clock& clock) {
    return {.id = Uuid::random(),
            .purpose = purpose,
            .name = name,
            .platform = std::nullopt,
            .clientID = clientID,
            .connectedAt = Date::fromSystem(clock.wallNow())};
}

bool isFileMessage(MessageType type) {
    return type == MessageType::fileRequest || type == MessageType::transferChunk ||
           type == MessageType::transferControl;
}

bool isSharingMessage(MessageType type) {
    return isFileMessage(type) || type == MessageType::clipboardOffer || type == MessageType::clipboardRequest;
}

} // namespace quillmoor
