#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "Vantory_Server/engine/SessionLists.hpp"
#include "Vantory_Server/engine/SessionSharing.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/wire/Uuid.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class MessagePeer;
class TerminalLink;
class TerminalService;

/// What devices share with this computer besides the picture: the files and terminal sessions, the byte
/// streams, clipboard bridge and file service of every session that agreed on them, and each terminal
/// session's link to its shell, as devices expect of the host.
///
/// Sessions' events arrive on the listener's queue; `sharingLock` guards the sharing objects, `terminalLock`
/// the terminal links, each held only around the map.
class DeviceChannels : public std::enable_shared_from_this<DeviceChannels> {
public:
    DeviceChannels(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
                   SessionLists sessions, std::shared_ptr<const NegotiatedProfile> negotiated,
                   std::shared_ptr<const EngineReports> reports, std::function<void()> publishSessions);

    /// None: terminals are never offered. Set before the engine starts.
    void setTerminals(std::shared_ptr<TerminalService> terminals);
    /// A files or terminal session was admitted.
    void add(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose, const std::string& name,
             const std::optional<Bytes>& clientID);
    /// Closes every files and terminal session, emptying their lists, and ends every session's links and
    /// sharing, viewers' too.
    void endAll();

    // The sharing of any session, viewers' included.
    void setUpSharing(const FeatureSet& features, const std::shared_ptr<MessagePeer>& connection, const Uuid& id,
                      const std::string& name);
    void route(const Message& message, const Uuid& id);
    /// Open transfers end as closed.
    void endSharing(const Uuid& id);

private:
    struct Session {
        std::shared_ptr<MessagePeer> connection;
        Uuid id;
        SessionPurpose purpose;
        std::string name;
        std::optional<Bytes> clientID;
    };
    void left(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, SessionPurpose purpose,
              const std::string& name);
    void handle(const Session& session, const Message& message);
    void hello(const Session& session, const ClientHello& hello);
    void openTerminalLink(const Session& session);
    void forwardToTerminal(const Uuid& id, const Message& message);
    std::shared_ptr<TerminalLink> takeTerminalLink(const Uuid& id);
    std::string uploaderOf(const Uuid& id) const;

    const HostConfiguration configuration_;
    HostEngineEnvironment environment_;
    const SessionLists sessions_;
    const std::shared_ptr<const NegotiatedProfile> negotiated_;
    const std::shared_ptr<const EngineReports> reports_;
    const std::function<void()> publishSessions_;
    std::shared_ptr<TerminalService> terminals_;
    std::mutex terminalLock_;
    std::map<Uuid, std::shared_ptr<TerminalLink>> terminalLinks_;
    std::mutex sharingLock_;
    std::map<Uuid, SessionSharing> sharing_;
};

} // namespace quillmoor
