#pragma once

#include "Vantory_Server/engine/ViewerSession.hpp"
#include "Vantory_Server/engine/ViewingParts.hpp"
#include "platform/base/Bytes.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

class MessagePeer;
class ViewingPeriod;

/// The devices watching this computer's screen: the viewers' list, whose entries only it adds and removes, and
/// the way to each one's session, made when the device is admitted and let go when it leaves. The viewing period
/// hears of every arrival and of the last departure.
///
/// Admissions and departures arrive on the listener's queue; `stop` closes them all from the main thread. The
/// list guards itself; this keeps no state of its own but the model's input hook, set before the engine starts.
class Viewers : public std::enable_shared_from_this<Viewers> {
public:
    Viewers(std::shared_ptr<const ViewingParts> parts, std::shared_ptr<ViewingPeriod> period);

    /// Set before the engine starts.
    void setOnInput(ViewerSession::InputHandler handler);
    /// A viewer was admitted; on the listener's queue.
    void admit(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
               const std::optional<Bytes>& clientID);
    /// Empties the list and closes every viewer's connection; their sessions then find nothing to leave.
    void closeAll();

private:
    void left(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session);

    const std::shared_ptr<const ViewingParts> parts_;
    const std::shared_ptr<ViewingPeriod> period_;
    ViewerSession::InputHandler onInput_;
};

} // namespace quillmoor
