#include "Vantory_Server/engine/HostEngine.hpp"

#include "Vantory_Server/engine/SendEncoded.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "platform/screen/Desktop.hpp"
#include "platform/screen/DisplayList.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/wire/PrintableText.hpp"

namespace quillmoor {
namespace {

constexpr auto activityInterval = std::chrono::seconds(5);
constexpr auto viewerInputInterval = std::chrono::seconds(1);
/// How long the first viewer has to say its size before it is shown the main display instead.
constexpr auto geometryWait = std::chrono::seconds(2);
const std::string agentsDisplayNote = "Showing an AI agent's 1280\u00d7800 display.";
const std::string wakefulnessReason = "Vantory input";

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

std::string pointSize(const DisplayGeometry& geometry) {
    return std::to_string(geometry.pointWidth) + "x" + std::to_string(geometry.pointHeight);
}

} // namespace

void HostEngine::viewerHello(const std::shared_ptr<MessagePeer>& connection, const Uuid& id,
                             const std::string& viewerName, const ClientHello& hello) {
    const std::size_t before = peers_.capabilityLists().size();
    peers_.setCapabilities(hello.videoProfiles, connection);
    peers_.setPlatform(id, hello.platform);
    publishViewers();
    const std::string prefix = peers_.capabilityLists().size() == before ? "re-" : "";
    const std::string name = printableText(hello.clientName);
    log(prefix + "hello from " + name + " (" + printableText(hello.platform) + "): " + profileList(hello.videoProfiles));
    renegotiateProfile(name);
    FeatureSet offered;
    if (configuration_.shareClipboardAndFiles) offered = {Feature::clipboard, Feature::files};
    const FeatureSet agreed = Handshake::features(hello.featureSet(), offered);
    answerViewerHello(*connection, hello, agreed);
    sendFormatIfDecodable(connection);
    // Sharing logs name the device as it authenticated, never as its hello calls itself.
    setUpSharing(agreed, connection, id, viewerName);
}

void HostEngine::answerViewerHello(MessagePeer& connection, const ClientHello& hello, const FeatureSet& agreed) {
    const bool inputEnabled = configuration_.inputEnabled && inputInjector_->isPermitted();
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        watched = watchedAgentDisplay_;
    }
    const auto hostName = environment_.hostName ? environment_.hostName() : std::nullopt;
    sendEncoded(connection, MessageType::serverHello,
                ServerHello(Handshake::protocolVersion, hostName.value_or("Mac"), negotiated_.value(), inputEnabled,
                            displaySession_ != nullptr && !watched,
                            watched ? std::optional(agentsDisplayNote) : profileNote(hello), agreed));
}

std::optional<std::string> HostEngine::profileNote(const ClientHello& hello) const {
    if (hello.videoProfiles.empty()) return std::nullopt;
    const VideoProfile& first = hello.videoProfiles.front();
    if (first.key() == negotiated_.value().key()) return std::nullopt;
    const bool isOffered = std::any_of(offeredProfiles_.begin(), offeredProfiles_.end(),
                                       [&](const VideoProfile& profile) { return profile.key() == first.key(); });
    return (isOffered ? "another viewer cannot decode " : "this host is not offering ") + first.description();
}

void HostEngine::renegotiateProfile(const std::string& reason) {
    const auto choice = Handshake::select(offeredProfiles_, peers_.capabilityLists());
    if (!choice) {
        log("no profile every viewer can decode; staying on " + negotiated_.value().description());
        return;
    }
    if (!negotiated_.replaceIfDifferent(*choice)) return;
    lastFrame_.forget();
    log("profile now " + choice->description() + " (" + reason + ")");
    restartCaptureSoon();
    requestKeyframe();
}

void HostEngine::sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection) {
    if (const auto format = peers_.decodableFormat(connection))
        sendEncoded(*connection, MessageType::videoFormat, *format);
}

void HostEngine::viewerGeometry(ByteView payload) {
    DisplayGeometry geometry;
    try {
        geometry = DisplayGeometry::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    if (!displaySession_) {
        log("ignoring geometry " + pointSize(geometry) + ": virtual display is off");
        return;
    }
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        lastViewerGeometry_ = geometry;
        ++geometriesReceived_;
        watched = watchedAgentDisplay_;
    }
    if (watched)
        log("keeping the agents' display; " + pointSize(geometry) + " applies once it goes");
    else
        displaySession_->request(geometry);
}

// With the virtual display on, capture waits for a display of the viewer's size; a device that never says its
// size would watch nothing at all.
void HostEngine::awaitViewerGeometry(const Uuid& id, const std::string& name) {
    std::uint64_t received = 0;
    {
        std::lock_guard guard(watchLock_);
        received = geometriesReceived_;
    }
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.main->postAfter(geometryWait, [weak, id, name, received] {
        if (auto self = weak.lock()) self->viewerGeometryMissing(id, name, received);
    });
}

void HostEngine::viewerGeometryMissing(const Uuid& id, const std::string& name, std::uint64_t receivedBefore) {
    {
        std::lock_guard guard(watchLock_);
        if (geometriesReceived_ != receivedBefore || watchedAgentDisplay_) return;
    }
    if (!peers_.connection(id)) return;
    log("no display size from " + name + "; showing the main display");
    startCaptureSoon(mainDisplay());
}

void HostEngine::viewerInput(ByteView payload, const std::string& name) {
    if (!configuration_.inputEnabled || !inputInjector_->isPermitted()) return;
    InputEvent event;
    try {
        event = InputEvent::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    noteInputActivity();
    noteViewerInput(name);
    if (configuration_.logInput) log("input: " + kindName(event.kind));
    inputInjector_->inject(event);
}

void HostEngine::noteInputActivity() {
    if (configuration_.allowDisplaySleep) return;
    bool due = false;
    {
        std::lock_guard guard(activityLock_);
        due = takeTurn(lastActivityNote_, environment_.clock->now(), activityInterval);
    }
    if (due) wakefulness_->noteActivity(wakefulnessReason);
}

void HostEngine::noteViewerInput(const std::string& name) {
    bool due = false;
    {
        std::lock_guard guard(watchLock_);
        due = takeTurn(lastViewerInputNote_, environment_.clock->now(), viewerInputInterval);
    }
    if (due && onViewerInput_) onViewerInput_(name);
}

void HostEngine::viewerNetworkReport(ByteView payload) {
    NetworkReport report;
    try {
        report = NetworkReport::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    applyBitrateAction(bitrateController_.apply(report));
}

} // namespace quillmoor
