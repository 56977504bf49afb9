#pragma once

#include "Vantory_Server/engine/ViewingParts.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/wire/Message.hpp"
#include "protocol/wire/Uuid.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class MessagePeer;
class ViewerVideoQueue;
class ViewingPeriod;

/// One viewer's session: what its device says, handled (its hello, the shape of its display, its input behind
/// the permission and activity gate, pings, network reports, keyframe requests and its sharing), and the queue
/// its video waits in. What the device says while the agents' display is asked which display the viewers watch
/// is held and handled once it has answered.
///
/// It holds its connection, the parts and the period weakly, so none is kept by the connection's handlers.
/// Messages arrive on the listener's queue; `inputLock` guards the gate's notes, `heldLock` what is held.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
public:
    /// A person's input arrived from the named device.
    using InputHandler = std::function<void(const std::string& device)>;
    /// The session ended; `connection` is the one it had.
    using EndedHandler =
        std::function<void(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session)>;

    static std::shared_ptr<ViewerSession> make(const std::shared_ptr<MessagePeer>& connection, Uuid id,
                                               std::string name, const std::shared_ptr<const ViewingParts>& parts,
                                               const std::shared_ptr<ViewingPeriod>& period, InputHandler onInput,
                                               EndedHandler onEnded);

    /// From now on the connection's messages and its end come to this session.
    void attach();
    const Uuid& id() const { return id_; }
    /// The name the device authenticated with.
    const std::string& name() const { return name_; }
    const std::shared_ptr<ViewerVideoQueue>& video() const { return video_; }

private:
    ViewerSession(const std::shared_ptr<MessagePeer>& connection, Uuid id, std::string name,
                  const std::shared_ptr<const ViewingParts>& parts, const std::shared_ptr<ViewingPeriod>& period,
                  InputHandler onInput, EndedHandler onEnded);

    void handle(const Message& message);
    /// True when `message` was held, to be handled once the agents' display has answered.
    bool holdWhileArranging(const Message& message, ViewingPeriod& period);
    void releaseHeld();
    void route(const Message& message, const std::shared_ptr<MessagePeer>& connection, const ViewingParts& parts,
               ViewingPeriod& period);
    void hello(const std::shared_ptr<MessagePeer>& connection, const ClientHello& hello, const ViewingParts& parts,
               ViewingPeriod& period);
    void sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection, const ViewingParts& parts);
    void geometry(ByteView payload, ViewingPeriod& period);
    void input(ByteView payload, const ViewingParts& parts, ViewingPeriod& period);
    void noteActivity(const ViewingParts& parts, ViewingPeriod& period);
    void noteInput(const ViewingParts& parts);
    void networkReport(ByteView payload, const ViewingParts& parts);
    void ended();

    const std::weak_ptr<MessagePeer> connection_;
    const Uuid id_;
    const std::string name_;
    const std::weak_ptr<const ViewingParts> parts_;
    const std::weak_ptr<ViewingPeriod> period_;
    const InputHandler onInput_;
    const EndedHandler onEnded_;
    const std::shared_ptr<ViewerVideoQueue> video_;

    std::mutex inputLock_;
    std::optional<Clock::TimePoint> lastInputNote_;
    std::optional<Clock::TimePoint> lastActivityNote_;

    std::mutex heldLock_;
    std::vector<Message> held_;
};

} // namespace quillmoor
