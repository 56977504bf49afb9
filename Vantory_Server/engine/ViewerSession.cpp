#include "Vantory_Server/engine/ViewerSession.hpp"

#include "Vantory_Server/engine/DeviceChannels.hpp"
#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "Vantory_Server/engine/SendEncoded.hpp"
#include "Vantory_Server/engine/SessionMessages.hpp"
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
#include "core/input/InputInjector.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor {
namespace {

constexpr auto activityInterval = std::chrono::seconds(5);
constexpr auto viewerInputInterval = std::chrono::seconds(1);

std::string profileList(const std::vector<VideoProfile>& profiles) {
    std::string text;
    for (const VideoProfile& profile : profiles) text += (text.empty() ? "" : ", ") + profile.description();
    return text;
}

std::string kindName(InputEvent::Kind kind) {
    switch (kind) {
    case InputEvent::Kind::pointerMove: return "pointerMove";
    case InputEvent::Kind::pointerDown: return "pointerDown";
    case InputEvent::Kind::pointerUp: return "pointerUp";
    case InputEvent::Kind::scroll: return "scroll";
    case InputEvent::Kind::keyDown: return "keyDown";
    case InputEvent::Kind::keyUp: return "keyUp";
    }
    return "unknown";
}

/// Whether more than `interval` has passed since `last` (never: the distant past); if so `last` becomes `now`.
bool takeTurn(std::optional<Clock::TimePoint>& last, Clock::TimePoint now, Clock::Duration interval) {
    if (last && now - *last <= interval) return false;
    last = now;
    return true;
}

std::shared_ptr<ViewerVideoQueue> videoQueueOf(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
                                               const ViewingParts& parts) {
    std::weak_ptr<ScreenVideo> stream = parts.stream;
    return ViewerVideoQueue::make(
        connection, name, parts.environment.clock, parts.reports,
        [stream] {
            if (auto live = stream.lock()) live->requestKeyframe();
        },
        [stream] {
            const auto live = stream.lock();
            return live ? live->bitrate() : HostConfiguration::defaultBitrate;
        });
}

} // namespace

std::shared_ptr<ViewerSession> ViewerSession::make(const std::shared_ptr<MessagePeer>& connection, Uuid id,
                                                   std::string name, const std::shared_ptr<const ViewingParts>& parts,
                                                   const std::shared_ptr<ViewingPeriod>& period, InputHandler onInput,
                                                   EndedHandler onEnded) {
    return std::shared_ptr<ViewerSession>(new ViewerSession(connection, id, std::move(name), parts, period,
                                                            std::move(onInput), std::move(onEnded)));
}

ViewerSession::ViewerSession(const std::shared_ptr<MessagePeer>& connection, Uuid id, std::string name,
                             const std::shared_ptr<const ViewingParts>& parts,
                             const std::shared_ptr<ViewingPeriod>& period, InputHandler onInput, EndedHandler onEnded)
    : connection_(connection), id_(id), name_(std::move(name)), parts_(parts), period_(period),
      onInput_(std::move(onInput)), onEnded_(std::move(onEnded)), video_(videoQueueOf(connection, name_, *parts)) {}

void ViewerSession::attach() {
    const auto connection = connection_.lock();
    if (!connection) return;
    auto self = shared_from_this();
    connection->setOnFailed([self](std::exception_ptr) { self->ended(); });
    connection->setOnMessage([self](Message message) { self->handle(message); });
}

void ViewerSession::ended() {
    const auto connection = connection_.lock();
    if (connection && onEnded_) onEnded_(connection, *this);
}

void ViewerSession::handle(const Message& message) {
    const auto parts = parts_.lock();
    const auto period = period_.lock();
    const auto connection = connection_.lock();
    if (!parts || !period || !connection) return;
    if (holdWhileArranging(message, *period)) return;
    route(message, connection, *parts, *period);
}

// Once one message waits, every later one waits behind it, so none overtakes another.
bool ViewerSession::holdWhileArranging(const Message& message, ViewingPeriod& period) {
    std::lock_guard guard(heldLock_);
    if (held_.empty()) {
        std::weak_ptr<ViewerSession> weak = weak_from_this();
        const bool holding = period.holdUntilArranged([weak] {
            if (auto self = weak.lock()) self->releaseHeld();
        });
        if (!holding) return false;
    }
    held_.push_back(message);
    return true;
}

void ViewerSession::releaseHeld() {
    std::vector<Message> messages;
    {
        std::lock_guard guard(heldLock_);
        messages.swap(held_);
    }
    for (const Message& message : messages) handle(message);
}

void ViewerSession::route(const Message& message, const std::shared_ptr<MessagePeer>& connection,
                          const ViewingParts& parts, ViewingPeriod& period) {
    switch (message.type) {
    case MessageType::hello:
        if (auto decoded = decodeHello(*connection, message, *parts.reports))
            hello(connection, *decoded, parts, period);
        break;
    case MessageType::displayGeometry: geometry(message.payload, period); break;
    case MessageType::input: input(message.payload, parts, period); break;
    case MessageType::ping: answerPing(*connection, message); break;
    case MessageType::keyframeRequest: parts.stream->requestKeyframe(); break;
    case MessageType::networkReport: networkReport(message.payload, parts); break;
    default:
        if (isSharingMessage(message.type)) parts.channels->route(message, id_);
        break;
    }
}

void ViewerSession::hello(const std::shared_ptr<MessagePeer>& connection, const ClientHello& hello,
                          const ViewingParts& parts, ViewingPeriod& period) {
    const std::size_t before = parts.viewers->capabilityLists().size();
    parts.viewers->setCapabilities(hello.videoProfiles, connection);
    parts.viewers->setPlatform(id_, hello.platform);
    parts.publishSessions();
    const std::string prefix = parts.viewers->capabilityLists().size() == before ? "re-" : "";
    const std::string name = printableText(hello.clientName);
    parts.reports->log(prefix + "hello from " + name + " (" + printableText(hello.platform) +
                       "): " + profileList(hello.videoProfiles));
    period.renegotiateProfile(name);
    FeatureSet offered;
    if (parts.configuration.shareClipboardAndFiles) offered = {Feature::clipboard, Feature::files};
    const FeatureSet agreed = Handshake::features(hello.featureSet(), offered);
    sendEncoded(*connection, MessageType::serverHello, period.answer(hello, agreed));
    sendFormatIfDecodable(connection, parts);
    // Sharing logs name the device as it authenticated, never as its hello calls itself.
    parts.channels->setUpSharing(agreed, connection, id_, name_);
}

// Behind the frames already waiting for the viewer, so that it never reaches a frame before its format.
void ViewerSession::sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection, const ViewingParts& parts) {
    const auto format = parts.viewers->decodableFormat(connection);
    if (!format) return;
    if (auto message = ViewerVideoQueue::formatMessage(*format)) video_->send(std::move(message));
}

void ViewerSession::geometry(ByteView payload, ViewingPeriod& period) {
    DisplayGeometry geometry;
    try {
        geometry = DisplayGeometry::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    period.shapeAsked(geometry);
}

void ViewerSession::input(ByteView payload, const ViewingParts& parts, ViewingPeriod& period) {
    if (!parts.configuration.inputEnabled || !parts.inputInjector->isPermitted()) return;
    InputEvent event;
    try {
        event = InputEvent::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    noteActivity(parts, period);
    noteInput(parts);
    if (parts.configuration.logInput) parts.reports->log("input: " + kindName(event.kind));
    parts.inputInjector->inject(event);
}

void ViewerSession::noteActivity(const ViewingParts& parts, ViewingPeriod& period) {
    if (parts.configuration.allowDisplaySleep) return;
    bool due = false;
    {
        std::lock_guard guard(inputLock_);
        due = takeTurn(lastActivityNote_, parts.environment.clock->now(), activityInterval);
    }
    if (due) period.inputActivity();
}

void ViewerSession::noteInput(const ViewingParts& parts) {
    bool due = false;
    {
        std::lock_guard guard(inputLock_);
        due = takeTurn(lastInputNote_, parts.environment.clock->now(), viewerInputInterval);
    }
    if (due && onInput_) onInput_(name_);
}

void ViewerSession::networkReport(ByteView payload, const ViewingParts& parts) {
    NetworkReport report;
    try {
        report = NetworkReport::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    parts.stream->networkReport(report);
}

} // namespace quillmoor
