#pragma once

#include "protocol/streams/StreamIDs.hpp"
#include "protocol/streams/StreamInbox.hpp"
#include "protocol/streams/StreamOutbox.hpp"

namespace quillmoor {

/// The stream layer of one connection: its id allocator, outbox and inbox, fed the connection's transfer
/// messages. Holds no state of its own beyond its three parts.
class TransferSession {
public:
    TransferSession(StreamIDs::Side side, StreamOutbox::Send send, StreamOutbox::Backlog backlog,
                    std::shared_ptr<Clock> clock = Clock::system());

    /// Takes `transferChunk` and `transferControl` messages (dropping ones that do not decode) and returns true;
    /// any other message is left for the next service.
    bool handle(const Message& message);
    /// Ends every stream of the connection with `closed`.
    void close();

    StreamIDs& ids() { return ids_; }
    StreamOutbox& outbox() { return *outbox_; }
    StreamInbox& inbox() { return *inbox_; }

private:
    StreamIDs ids_;
    std::shared_ptr<StreamOutbox> outbox_;
    std::shared_ptr<StreamInbox> inbox_;
};

} // namespace quillmoor
