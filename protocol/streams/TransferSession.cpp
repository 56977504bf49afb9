#include "protocol/streams/TransferSession.hpp"

#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/ProtocolError.hpp"

namespace quillmoor {

TransferSession::TransferSession(StreamIDs::Side side, StreamOutbox::Send send, StreamOutbox::Backlog backlog,
                                 std::shared_ptr<Clock> clock)
    : ids_(side), outbox_(StreamOutbox::make(send, std::move(backlog), clock)),
      inbox_(StreamInbox::make(std::move(send), std::move(clock))) {}

bool TransferSession::handle(const Message& message) {
    if (message.type == MessageType::transferControl) {
        try {
            const auto control = TransferControl::decode(message.payload);
            if (control.kind == TransferControl::Kind::cancel) outbox_->cancel(control.streamID);
            inbox_->receive(control);
        } catch (const JsonDecodeError&) {
        }
        return true;
    }
    if (message.type == MessageType::transferChunk) {
        try {
            inbox_->receive(message.payload);
        } catch (const ProtocolError&) {
        }
        return true;
    }
    return false;
}

void TransferSession::close() {
    outbox_->close();
    inbox_->close();
}

} // namespace quillmoor
