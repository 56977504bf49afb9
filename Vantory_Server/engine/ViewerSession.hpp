#pragma once

#include "protocol/wire/Message.hpp"
#include "protocol/wire/Uuid.hpp"

#include <memory>
#include <string>

namespace quillmoor {

class MessagePeer;
class Viewers;

/// One viewer's session: it routes what the device sends (hello, its display's geometry, input, network
/// reports, pings, keyframe requests, sharing) to the viewers it belongs to, and tells them when it ends.
/// It holds its connection and the viewers weakly, so neither is kept by the other's handlers.
class ViewerSession {
public:
    /// Sets the connection's handlers to a new session's routing.
    static void attach(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& name,
                       const std::weak_ptr<Viewers>& viewers);

    ViewerSession(std::weak_ptr<MessagePeer> connection, Uuid id, std::string name, std::weak_ptr<Viewers> viewers);
    void handle(const Message& message) const;
    void ended() const;

    const Uuid& id() const { return id_; }
    /// The name the device authenticated with.
    const std::string& name() const { return name_; }

private:
    const std::weak_ptr<MessagePeer> connection_;
    const Uuid id_;
    const std::string name_;
    const std::weak_ptr<Viewers> viewers_;
};

} // namespace quillmoor
