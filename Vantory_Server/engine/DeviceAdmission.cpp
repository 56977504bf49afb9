#include "Vantory_Server/engine/DeviceAdmission.hpp"

#include "Vantory_Server/engine/PendingConnection.hpp"
#include "Vantory_Server/engine/SendEncoded.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor {
namespace {

const std::string tooOldReason = "this Mac's Vantory Server is too old for that; update it";
const std::string anotherDeviceReason = "another device is connected to this Mac";
const std::string crowdedReason = "too many devices are connecting to this Mac at once; try again";

// Text a device chose is quoted in the log with its control characters replaced, so it cannot forge a line.
std::string quotedName(const std::string& text) {
    std::string quoted(1, '"');
    quoted.append(printableText(text)).push_back('"');
    return quoted;
}

std::vector<ViewerSnapshot> sessionsOf(const Peers& list, const Bytes& clientID) {
    std::vector<ViewerSnapshot> found;
    for (const ViewerSnapshot& snapshot : list.snapshots())
        if (snapshot.clientID == clientID) found.push_back(snapshot);
    return found;
}

} // namespace

DeviceAdmission::DeviceAdmission(const HostEngineEnvironment& environment, std::shared_ptr<QUICListener> listener,
                                 SessionLists sessions, std::shared_ptr<const EngineReports> reports)
    : environment_(environment), listener_(std::move(listener)), sessions_(std::move(sessions)),
      reports_(std::move(reports)) {}

void DeviceAdmission::setHandOff(HandOff handOff) { handOff_ = std::move(handOff); }

void DeviceAdmission::accept(const std::shared_ptr<QUICPeer>& peer) {
    const std::string fingerprint = listener_->fingerprint().value_or("");
    std::optional<AuthChallenge> challenge;
    try {
        challenge = Authenticator::challenge(fingerprint, *environment_.pairedClients);
    } catch (const std::exception& error) {
        // Without a nonce there is no exchange to hold.
        reports_->log("a connection was dropped: " + std::string(error.what()));
        peer->cancel();
        return;
    }
    auto pending = std::make_shared<PendingConnection>(peer, std::move(*challenge), fingerprint, peer->address(),
                                                       peer->cameBack());
    const auto admission = unauthenticated_.admit(pending, environment_.clock->now());
    if (admission.turnedAway) {
        // Every place is held by devices let in before, none of which makes way for a newcomer.
        peer->cancel();
        return;
    }
    makeWay(admission);
    std::weak_ptr<DeviceAdmission> weak = weak_from_this();
    peer->setOnFailed([weak, pending](std::exception_ptr) {
        if (!pending->claim()) return;
        if (auto self = weak.lock()) self->unauthenticated_.remove(*pending);
    });
    peer->setOnMessage([weak, pending](Message message) {
        if (auto self = weak.lock()) self->handleAuthMessage(pending, message);
    });
    peer->setOnReady([pending] {
        if (auto connection = pending->connection())
            sendEncoded(*connection, MessageType::authChallenge, pending->challenge());
    });
    environment_.main->postAfter(authenticationTimeout, [weak, pending] {
        if (auto self = weak.lock()) self->deadline(pending);
    });
}

// The one whose place a newcomer took is refused like any other, so a device caught in a crowd hears why. A crowd
// is worth a line, at most once a minute for each address and once for them all.
void DeviceAdmission::makeWay(const UnauthenticatedSessions::Admission& admission) {
    if (!admission.displaced) return;
    answerRefusal(*admission.displaced, crowdedReason);
    notePlaceTaken();
    if (admission.crowding == UnauthenticatedSessions::Crowding::fromAddress)
        logAtMostOncePerMinute("too many unauthenticated connections from " + admission.displaced->address() +
                               "; its longest waiting make way for new ones");
    else
        logAtMostOncePerMinute("too many unauthenticated connections; the longest waiting from the busiest address "
                               "make way for new ones");
}

void DeviceAdmission::notePlaceTaken() {
    const auto now = environment_.clock->now();
    bool turnedOver;
    {
        std::lock_guard guard(crowdLock_);
        placesTaken_.push_back(now);
        if (placesTaken_.size() > std::size_t(maximumPending)) placesTaken_.pop_front();
        turnedOver = placesTaken_.size() == std::size_t(maximumPending) && now - placesTaken_.front() < turnoverWindow;
    }
    if (turnedOver) listener_->limitNewConnections();
}

void DeviceAdmission::logAtMostOncePerMinute(const std::string& line) {
    const auto now = environment_.clock->now();
    {
        std::lock_guard guard(crowdLock_);
        // Only the last minute's are kept, so that many addresses cannot grow the record without end.
        std::erase_if(lastCrowdLog_, [&](const auto& entry) { return now - entry.second >= crowdLogInterval; });
        if (!lastCrowdLog_.try_emplace(line, now).second) return;
    }
    reports_->log(line);
}

void DeviceAdmission::deadline(const std::shared_ptr<PendingConnection>& pending) {
    // Claimed before anything is logged: a connection admitted meanwhile is never also reported as dropped.
    if (pending->isFinished() || !pending->claim()) return;
    unauthenticated_.remove(*pending);
    reports_->log("dropping a connection that never authenticated");
    closeSoon(pending->connection());
}

void DeviceAdmission::refuse(PendingConnection& pending, const std::string& reason) {
    if (!pending.claim()) return;
    unauthenticated_.remove(pending);
    answerRefusal(pending, reason);
}

void DeviceAdmission::answerRefusal(const PendingConnection& pending, const std::string& reason) {
    auto connection = pending.connection();
    if (!connection) return;
    // Set before the refusal leaves, so that whoever has read the refusal finds its close already on the way.
    closeSoon(connection);
    sendEncoded(*connection, MessageType::authResult, AuthResult::refused(reason));
}

void DeviceAdmission::closeSoon(std::shared_ptr<MessagePeer> connection) {
    if (!connection) return;
    environment_.main->postAfter(closeDelay, [connection] { connection->cancel(); });
}

void DeviceAdmission::handleAuthMessage(const std::shared_ptr<PendingConnection>& pending, const Message& message) {
    // Anything but a decodable answer leaves the connection to its deadline.
    if (pending->isFinished() || message.type != MessageType::authResponse) return;
    AuthResponse response;
    try {
        response = AuthResponse::decode(message.payload);
    } catch (const std::exception&) {
        return;
    }
    const auto purpose = response.purpose();
    if (!purpose) {
        reports_->log("refused " + quotedName(response.clientName) + ": it asked for " +
                      printableText(*response.purposeName) + ", which this version does not offer");
        refuse(*pending, tooOldReason);
        return;
    }
    // Refused before verification, so a second device's attempt costs no pairing attempt in the store.
    if (*purpose == SessionPurpose::display && response.mode == AuthResponse::Mode::pair &&
        sessions_.viewers->count() > 0) {
        reports_->log("refused a pairing attempt from " + quotedName(response.clientName) + ": " + firstViewerName() +
                      " is already connected");
        refuse(*pending, anotherDeviceReason);
        return;
    }
    const auto outcome = Authenticator::verify(response, pending->challenge(), pending->fingerprint(),
                                               *environment_.pairedClients);
    finishAuthentication(pending, response, *purpose, outcome);
}

void DeviceAdmission::finishAuthentication(const std::shared_ptr<PendingConnection>& pending,
                                           const AuthResponse& response, SessionPurpose purpose,
                                           const Authenticator::HostOutcome& outcome) {
    Peers& list = sessions_.of(purpose);
    const bool resumed = response.mode == AuthResponse::Mode::resume && outcome.result.accepted && outcome.client;
    const auto previous = resumed ? sessionsOf(list, outcome.client->id) : std::vector<ViewerSnapshot>{};
    // A device may replace its own display session, never another device's.
    if (resumed && purpose == SessionPurpose::display && previous.size() < sessions_.viewers->count()) {
        reports_->log("refused " + outcome.client->displayName() + ": " + firstViewerName() + " is already connected");
        refuse(*pending, anotherDeviceReason);
        return;
    }
    reports_->log(outcome.note);
    const bool paired = outcome.result.accepted && response.mode == AuthResponse::Mode::pair;
    // Only the path that finishes the connection answers it: one the deadline dropped is never told "accepted".
    auto connection = pending->connection();
    if (!pending->claim()) {
        if (paired) reports_->send({HostEvent::PairedClientsChanged{}});
        return;
    }
    unauthenticated_.remove(*pending);
    if (!connection) return;
    // What the device shows when it comes back leaves before the verdict: a device that has read that it is in
    // already holds it.
    if (outcome.result.accepted) pending->letIn();
    else closeSoon(connection);
    sendEncoded(*connection, MessageType::authResult, outcome.result);
    if (paired) reports_->send({HostEvent::PairedClientsChanged{}});
    if (!outcome.result.accepted) return;
    connection->setMaxIncomingPayload(authenticatedPayloadLimit);
    const std::string name = outcome.client ? outcome.client->displayName() : printableText(response.clientName);
    const std::optional<Bytes> clientID = outcome.client ? std::optional(outcome.client->id) : std::nullopt;
    handOff_(connection, purpose, name, clientID);
    closePreviousSessions(list, previous, name);
}

// Each closed session's own failure handler removes it.
void DeviceAdmission::closePreviousSessions(Peers& list, const std::vector<ViewerSnapshot>& previous,
                                            const std::string& name) {
    if (previous.empty()) return;
    reports_->log(name + " reconnected; closing its previous session");
    for (const ViewerSnapshot& snapshot : previous)
        if (auto connection = list.connection(snapshot.id)) connection->cancel();
}

std::string DeviceAdmission::firstViewerName() const {
    const auto viewers = sessions_.viewers->snapshots();
    return viewers.empty() ? "another device" : viewers.front().name;
}

} // namespace quillmoor
