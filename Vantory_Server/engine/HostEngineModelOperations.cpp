#include "Vantory_Server/engine/HostEngine.hpp"

#include "protocol/pairing/PairedClient.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/transport/QUICListener.hpp"

namespace quillmoor {

std::optional<std::string> HostEngine::fingerprint() const { return quicListener_->fingerprint(); }

std::string HostEngine::openPairingWindow() {
    const std::string code = environment_.pairedClients->beginPairing(PairingCode::generate());
    // The window's length is fixed at three minutes; the sentence says so rather than computing it.
    reports_->log("pairing window open for 3 minutes");
    return code;
}

void HostEngine::endSession(const ViewerSnapshot& viewer) { sessions_.cancel(viewer.id); }

void HostEngine::removePairedClient(const PairedClient& client) {
    environment_.pairedClients->revoke(client.shortID());
    for (const Peers* list : {sessions_.viewers.get(), sessions_.files.get(), sessions_.terminals.get()}) {
        for (const ViewerSnapshot& snapshot : list->snapshots()) {
            if (snapshot.clientID != client.id) continue;
            if (const auto connection = list->connection(snapshot.id)) connection->cancel();
        }
    }
    reports_->send({HostEvent::PairedClientsChanged{}});
}

} // namespace quillmoor
