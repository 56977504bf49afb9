#include "Vantory_Server/engine/ViewerSession.hpp"

#include "Vantory_Server/engine/SessionMessages.hpp"
#include "Vantory_Server/engine/Viewers.hpp"
#include "protocol/transport/MessagePeer.hpp"

namespace quillmoor {

void ViewerSession::attach(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& name,
                           const std::weak_ptr<Viewers>& viewers) {
    auto session = std::make_shared<const ViewerSession>(connection, id, name, viewers);
    connection->setOnFailed([session](std::exception_ptr) { session->ended(); });
    connection->setOnMessage([session](Message message) { session->handle(message); });
}

ViewerSession::ViewerSession(std::weak_ptr<MessagePeer> connection, Uuid id, std::string name,
                             std::weak_ptr<Viewers> viewers)
    : connection_(std::move(connection)), id_(id), name_(std::move(name)), viewers_(std::move(viewers)) {}

void ViewerSession::ended() const {
    auto viewers = viewers_.lock();
    auto connection = connection_.lock();
    if (viewers && connection) viewers->left(connection, *this);
}

void ViewerSession::handle(const Message& message) const {
    auto viewers = viewers_.lock();
    auto connection = connection_.lock();
    if (!viewers || !connection) return;
    // What a viewer says before its arrangement is known is answered once it is.
    if (viewers->holdWhileArranging([session = *this, message] { session.handle(message); })) return;
    switch (message.type) {
    case MessageType::hello:
        if (auto hello = decodeHello(*connection, message, viewers->reports())) viewers->hello(connection, *this, *hello);
        break;
    case MessageType::displayGeometry: viewers->geometry(message.payload); break;
    case MessageType::input: viewers->input(message.payload, name_); break;
    case MessageType::ping: answerPing(*connection, message); break;
    case MessageType::keyframeRequest: viewers->requestKeyframe(); break;
    case MessageType::networkReport: viewers->networkReport(message.payload); break;
    default:
        if (isSharingMessage(message.type)) viewers->routeSharing(message, id_);
        break;
    }
}

} // namespace quillmoor
