#include "Vantory_Server/engine/HostEngine.hpp"

#include "protocol/pairing/PairedClient.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/transport/QUICListener.hpp"

namespace quillmoor {

std::optional<std::string> HostEngine::fingerprint() const { return quicListener_->fingerprint(); }

std::string HostEngine::openPairingWindow() {
    const std::string code = pairedClients_->beginPairing(PairingCode::generate());
    // The window's length is fixed at three minutes; the sentence says so rather than computing it.
    log("pairing window open for 3 minutes");
    return code;
}

void HostEngine::endSession(const ViewerSnapshot& viewer) {
    for (const Peers* list : {&peers_, &fileClients_, &terminalClients_}) {
        if (const auto connection = list->connection(viewer.id)) {
            connection->cancel();
            return;
        }
    }
}

void HostEngine::removePairedClient(const PairedClient& client) {
    pairedClients_->revoke(client.shortID());
    for (const Peers* list : {&peers_, &fileClients_, &terminalClients_}) {
        for (const ViewerSnapshot& snapshot : list->snapshots()) {
            if (snapshot.clientID != client.id) continue;
            if (const auto connection = list->connection(snapshot.id)) connection->cancel();
        }
    }
    send({HostEvent::PairedClientsChanged{}});
}

} // namespace quillmoor
