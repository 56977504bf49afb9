#include "Vantory_Server/engine/Viewers.hpp"

#include "Vantory_Server/engine/DeviceChannels.hpp"
#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "Vantory_Server/engine/SessionMessages.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
#include "core/input/InputInjector.hpp"
#include "protocol/transport/MessagePeer.hpp"

namespace quillmoor {

Viewers::Viewers(std::shared_ptr<const ViewingParts> parts, std::shared_ptr<ViewingPeriod> period)
    : parts_(std::move(parts)), period_(std::move(period)) {}

void Viewers::setOnInput(ViewerSession::InputHandler handler) { onInput_ = std::move(handler); }

void Viewers::admit(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
                    const std::optional<Bytes>& clientID) {
    const auto& viewers = parts_->viewers;
    const bool first = viewers->count() == 0;
    period_->viewerArriving(first);
    const ViewerSnapshot snapshot = newSnapshot(SessionPurpose::display, name, clientID, *parts_->environment.clock);
    std::weak_ptr<Viewers> weak = weak_from_this();
    auto session = ViewerSession::make(connection, snapshot.id, name, parts_, period_, onInput_,
                                       [weak](const std::shared_ptr<MessagePeer>& gone, const ViewerSession& ended) {
                                           if (auto self = weak.lock()) self->left(gone, ended);
                                       });
    viewers->append({connection, snapshot, std::nullopt, session->video()});
    parts_->reports->log("viewer connected: " + name + " (" + std::to_string(viewers->count()) + " total)");
    parts_->publishSessions();
    period_->keepAwake();
    session->attach();
    if (first) period_->beginWatching(snapshot.id, name);
    parts_->stream->greet(*connection);
    parts_->stream->requestKeyframe();
}

void Viewers::left(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session) {
    const auto& viewers = parts_->viewers;
    if (!viewers->remove(connection)) return;
    parts_->channels->endSharing(session.id());
    parts_->inputInjector->releaseAll();
    const std::size_t remaining = viewers->count();
    parts_->reports->log("viewer disconnected: " + session.name() + " (" + std::to_string(remaining) + " remain)");
    parts_->publishSessions();
    if (remaining > 0)
        period_->renegotiateProfile("a viewer left");
    else
        period_->lastViewerTeardown(false);
}

void Viewers::closeAll() {
    for (const auto& connection : parts_->viewers->takeAllConnections()) connection->cancel();
}

} // namespace quillmoor
