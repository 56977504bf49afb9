#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/SessionLists.hpp"
#include "Vantory_Server/engine/UnauthenticatedSessions.hpp"
#include "platform/base/Bytes.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/wire/Message.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class PairedClients;
class PendingConnection;
class QUICListener;
class QUICPeer;

/// The door: every new connection is challenged, given a deadline to answer, refused with its reason or handed
/// on, authenticated, to the sessions of its purpose, as devices expect. Few may wait at once, and fewer still
/// from one address; when they are full a newcomer takes the place of the longest waiting from the busiest
/// address, so that no stranger who can reach the port, from however many addresses, keeps a paired device out.
/// Strangers pushed out would come straight back and push out the next, turning the places over faster than a
/// distant device answers: once newcomers have pushed out as many as there are places within a minute, the
/// listener holds each address to a rate of new connections.
///
/// It runs on the listener's queue; the deadlines and delayed closes on the main thread. `crowdLock` guards
/// when each crowd was last logged and when the last places were taken.
class DeviceAdmission : public std::enable_shared_from_this<DeviceAdmission> {
public:
    /// Takes an authenticated connection on; on the listener's queue.
    using HandOff = std::function<void(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                                       const std::string& name, const std::optional<Bytes>& clientID)>;

    /// Connections authenticating at once; a newcomer beyond them takes the place of one that waits.
    static constexpr std::int64_t maximumPending = 16;
    /// Of those, from any one address.
    static constexpr std::int64_t maximumPendingPerAddress = 4;
    /// How long a connection has to authenticate.
    static constexpr std::chrono::seconds authenticationTimeout{15};
    /// A refused or dropped connection is closed this long after its last message, so that message leaves.
    static constexpr std::chrono::milliseconds closeDelay{250};
    /// The largest frame an authenticated device may send.
    static constexpr std::int64_t authenticatedPayloadLimit = 67'108'864;
    /// How often one crowd (of an address, or of them all) is logged at most.
    static constexpr std::chrono::minutes crowdLogInterval{1};
    /// Every place taken from a waiting connection within this time means a crowd that turns them over.
    static constexpr std::chrono::minutes turnoverWindow{1};

    DeviceAdmission(const HostEngineEnvironment& environment, std::shared_ptr<QUICListener> listener,
                    SessionLists sessions, std::shared_ptr<const EngineReports> reports);

    /// Set before the listener starts.
    void setHandOff(HandOff handOff);

    void accept(const std::shared_ptr<QUICPeer>& peer);

private:
    void makeWay(const UnauthenticatedSessions::Admission& admission);
    void notePlaceTaken();
    void logAtMostOncePerMinute(const std::string& line);
    void handleAuthMessage(const std::shared_ptr<PendingConnection>& pending, const Message& message);
    void finishAuthentication(const std::shared_ptr<PendingConnection>& pending, const AuthResponse& response,
                              SessionPurpose purpose, const Authenticator::HostOutcome& outcome);
    void deadline(const std::shared_ptr<PendingConnection>& pending);
    void refuse(PendingConnection& pending, const std::string& reason);
    /// Tells a connection already finished why, and closes it soon.
    void answerRefusal(const PendingConnection& pending, const std::string& reason);
    void closeSoon(std::shared_ptr<MessagePeer> connection);
    void closePreviousSessions(Peers& list, const std::vector<ViewerSnapshot>& previous, const std::string& name);
    std::string firstViewerName() const;

    HostEngineEnvironment environment_;
    const std::shared_ptr<QUICListener> listener_;
    const SessionLists sessions_;
    const std::shared_ptr<const EngineReports> reports_;
    HandOff handOff_;
    UnauthenticatedSessions unauthenticated_{maximumPending, maximumPendingPerAddress};
    std::mutex crowdLock_;
    /// Each crowd's line and when it was last logged.
    std::map<std::string, Clock::TimePoint> lastCrowdLog_;
    /// When the last places were taken from waiting connections, as many as there are places at most.
    std::deque<Clock::TimePoint> placesTaken_;
};

} // namespace quillmoor
