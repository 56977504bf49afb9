#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/ViewerSnapshot.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/wire/Message.hpp"

#include <optional>
#include <string>

namespace quillmoor {

class MessagePeer;

// What every session does alike, whatever its purpose.

/// The hello of a session, or nothing: one that does not decode is ignored, one of another protocol version is
/// logged and its connection cancelled.
std::optional<ClientHello> decodeHello(MessagePeer& connection, const Message& message, const EngineReports& reports);
void answerPing(MessagePeer& connection, const Message& ping);
/// A new session's snapshot, connected now.
ViewerSnapshot newSnapshot(SessionPurpose purpose, const std::string& name, const std::optional<Bytes>& clientID,
                           const Clock& clock);
bool isFileMessage(MessageType type);
/// The messages of a session's byte streams, clipboard and files.
bool isSharingMessage(MessageType type);

} // namespace quillmoor
