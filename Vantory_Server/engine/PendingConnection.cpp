#include "Vantory_Server/engine/PendingConnection.hpp"

#include "protocol/transport/QUICPeer.hpp"

namespace quillmoor {

std::shared_ptr<MessagePeer> PendingConnection::connection() const { return connection_.lock(); }

void PendingConnection::letIn() const {
    if (auto peer = connection_.lock()) peer->letIn();
}

} // namespace quillmoor
