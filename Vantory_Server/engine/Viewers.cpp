#include "Vantory_Server/engine/Viewers.hpp"

#include "Vantory_Server/agents/AgentDisplayControl.hpp"
#include "Vantory_Server/engine/DesktopArrangement.hpp"
#include "Vantory_Server/engine/DeviceChannels.hpp"
#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "Vantory_Server/engine/SendEncoded.hpp"
#include "Vantory_Server/engine/SessionMessages.hpp"
#include "Vantory_Server/engine/ViewerSession.hpp"
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "protocol/messages/Handshake.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/wire/PrintableText.hpp"

#include <algorithm>
#include <future>

namespace quillmoor {
namespace {

constexpr auto activityInterval = std::chrono::seconds(5);
constexpr auto viewerInputInterval = std::chrono::seconds(1);
/// How long the first viewer has to say its size before it is shown the main display instead.
constexpr auto geometryWait = std::chrono::seconds(2);
const std::string agentsDisplayNote = "Showing an AI agent's 1280\u00d7800 display.";
const std::string inputWakefulnessReason = "Vantory input";
const std::string viewerWakefulnessReason = "Vantory viewer connected";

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

/// Waits at most `limit` for work queued on `queue` before this call; the work goes on regardless.
void awaitQueue(SerialQueue queue, std::function<void()> work, std::chrono::seconds limit) {
    auto reached = std::make_shared<std::promise<void>>();
    auto done = reached->get_future();
    queue.post([reached, work = std::move(work)] {
        if (work) work();
        reached->set_value();
    });
    done.wait_for(limit);
}

} // namespace

Viewers::Viewers(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
                 std::shared_ptr<Peers> peers, std::shared_ptr<NegotiatedProfile> negotiated,
                 std::vector<VideoProfile> offeredProfiles, std::shared_ptr<InputInjector> inputInjector,
                 std::shared_ptr<DisplayWakefulness> wakefulness, std::shared_ptr<ScreenVideo> stream,
                 std::shared_ptr<DesktopArrangement> arrangement, std::shared_ptr<DeviceChannels> channels,
                 std::shared_ptr<const EngineReports> reports, std::function<void()> publishSessions,
                 SerialQueue listenerQueue)
    : configuration_(configuration), environment_(environment), listenerQueue_(std::move(listenerQueue)),
      peers_(std::move(peers)),
      negotiated_(std::move(negotiated)), offeredProfiles_(std::move(offeredProfiles)),
      inputInjector_(std::move(inputInjector)), wakefulness_(std::move(wakefulness)), stream_(std::move(stream)),
      arrangement_(std::move(arrangement)), channels_(std::move(channels)), reports_(std::move(reports)),
      publishSessions_(std::move(publishSessions)) {}

void Viewers::wire() {
    std::weak_ptr<const EngineReports> reports = reports_;
    wakefulness_->setOnChange([reports](const std::string& text) {
        if (auto sink = reports.lock()) sink->log(text);
    });
    if (!environment_.agentDisplay) return;
    // Only the newest engine's viewers hear of the agents' display ending; a stopped one's are let go of.
    std::weak_ptr<Viewers> weak = weak_from_this();
    environment_.agentDisplay->setWatchedDisplayEnding([weak] {
        if (auto self = weak.lock()) self->agentDisplayEnding();
    });
    environment_.agentDisplay->setWatchedDisplayEnded([weak] {
        if (auto self = weak.lock()) self->agentDisplayEnded();
    });
}

void Viewers::setOnInput(InputHandler handler) { onInput_ = std::move(handler); }

void Viewers::admit(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
                    const std::optional<Bytes>& clientID) {
    const bool first = peers_->count() == 0;
    const bool ask = first && environment_.agentDisplay;
    {
        std::lock_guard guard(teardownLock_);
        teardownDone_ = false;
        arranging_ = arranging_ || ask;
    }
    if (ask) {
        std::lock_guard guard(heldLock_);
        holding_ = true;
    }
    const ViewerSnapshot snapshot = newSnapshot(SessionPurpose::display, name, clientID, *environment_.clock);
    std::weak_ptr<ScreenVideo> stream = stream_;
    auto video = ViewerVideoQueue::make(connection, name, environment_.clock, reports_, [stream] {
        if (auto live = stream.lock()) live->requestKeyframe();
    });
    peers_->append({connection, snapshot, std::nullopt, std::move(video)});
    reports_->log("viewer connected: " + name + " (" + std::to_string(peers_->count()) + " total)");
    publishSessions_();
    keepAwake();
    ViewerSession::attach(connection, snapshot.id, name, weak_from_this());
    if (ask)
        askForArrangement(snapshot.id, name);
    else if (first)
        startWatching(std::nullopt, snapshot.id, name);
    stream_->greet(*connection);
    requestKeyframe();
}

// Asked without waiting: making or giving back the agents' display can take seconds, and every device's
// messages wait behind the listener's queue. The answer comes back to that queue.
void Viewers::askForArrangement(const Uuid& id, const std::string& name) {
    std::uint64_t question = 0;
    {
        std::lock_guard guard(teardownLock_);
        question = ++arrangementQuestion_;
    }
    std::weak_ptr<Viewers> weak = weak_from_this();
    SerialQueue listener = listenerQueue_;
    environment_.agentDisplay->viewerWillWatch([weak, listener, question, id, name](std::optional<std::uint32_t> display) {
        SerialQueue(listener).post([weak, question, display, id, name] {
            if (auto self = weak.lock()) self->arranged(question, display, id, name);
        });
    });
}

void Viewers::arranged(std::uint64_t question, std::optional<std::uint32_t> agentDisplay, const Uuid& id,
                       const std::string& name) {
    {
        std::lock_guard guard(teardownLock_);
        if (!arranging_ || question != arrangementQuestion_) return;
        arranging_ = false;
        std::lock_guard watch(watchLock_);
        watchedAgentDisplay_ = agentDisplay;
    }
    startWatching(agentDisplay, id, name);
    releaseHeld();
}

bool Viewers::holdWhileArranging(std::function<void()> message) {
    std::lock_guard guard(heldLock_);
    if (!holding_) return false;
    held_.push_back(std::move(message));
    return true;
}

// On the listener's queue, like the messages themselves, so nothing said meanwhile overtakes them.
void Viewers::releaseHeld() {
    std::vector<std::function<void()>> messages;
    {
        std::lock_guard guard(heldLock_);
        holding_ = false;
        messages.swap(held_);
    }
    for (const auto& message : messages) message();
}

void Viewers::startWatching(std::optional<std::uint32_t> agentDisplay, const Uuid& id, const std::string& name) {
    if (agentDisplay) {
        reports_->log("watching the agents' display");
        stream_->startSoon(*agentDisplay);
    } else if (!arrangement_->displaySession()) {
        stream_->startSoon(stream_->mainDisplay());
    } else {
        awaitGeometry(id, name);
    }
}

void Viewers::left(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session) {
    if (!peers_->remove(connection)) return;
    channels_->endSharing(session.id());
    inputInjector_->releaseAll();
    const std::size_t remaining = peers_->count();
    reports_->log("viewer disconnected: " + session.name() + " (" + std::to_string(remaining) + " remain)");
    publishSessions_();
    if (remaining > 0)
        renegotiateProfile("a viewer left");
    else
        lastViewerTeardown(false);
}

void Viewers::lastViewerTeardown(bool wait) {
    bool alreadyDone = false;
    {
        std::lock_guard guard(teardownLock_);
        alreadyDone = std::exchange(teardownDone_, true);
        arranging_ = false;
    }
    // The last viewer may have left just before: `stop` still waits for that teardown to put the desktop back.
    if (alreadyDone) {
        if (wait) awaitQueue(environment_.captureControl, nullptr, teardownWait);
        return;
    }
    {
        std::lock_guard guard(heldLock_);
        holding_ = false;
        held_.clear();
    }
    reports_->log("last viewer gone, restoring the desktop");
    stream_->stopCursor();
    inputInjector_->releaseAll();
    wakefulness_->end();
    arrangement_->stopMirroringEarly();
    // The task keeps the viewers until the desktop is back, even when `stop` has given up waiting for it.
    auto task = [self = shared_from_this()] { self->finishTeardown(); };
    if (wait)
        awaitQueue(environment_.captureControl, task, teardownWait);
    else
        environment_.captureControl.post(task);
}

void Viewers::finishTeardown() {
    stream_->tearDown();
    endWakefulness();
    arrangement_->restore();
    arrangement_->shutDown();
    reports_->send({HostEvent::DisplayChanged{std::nullopt}});
    confirmTeardown();
}

void Viewers::confirmTeardown() {
    std::unique_lock guard(teardownLock_);
    if (teardownDone_) {
        {
            std::lock_guard watch(watchLock_);
            watchedAgentDisplay_.reset();
            lastGeometry_.reset();
        }
        // Under the lock: a viewer admitted next asks the agents' display only after it has heard of this.
        if (environment_.agentDisplay) environment_.agentDisplay->viewerLeft();
        return;
    }
    const bool arranging = arranging_;
    guard.unlock();
    setUpAgainAfterRestore(arranging);
}

void Viewers::setUpAgainAfterRestore(bool arranging) {
    if (peers_->count() == 0) return;
    reports_->log("a viewer connected while the desktop was being restored; setting up again");
    keepAwake();
    // Still being asked: the answer starts capture.
    if (!arranging) {
        std::optional<std::uint32_t> watched;
        std::optional<DisplayGeometry> geometry;
        {
            std::lock_guard guard(watchLock_);
            watched = watchedAgentDisplay_;
            geometry = lastGeometry_;
        }
        if (watched)
            stream_->startSoon(*watched);
        else if (!arrangement_->displaySession())
            stream_->startSoon(stream_->mainDisplay());
        else if (geometry)
            arrangement_->request(*geometry);
    }
    requestKeyframe();
}

void Viewers::endWakefulness() { wakefulness_->end(); }

bool Viewers::watchesAgentDisplay() {
    std::lock_guard guard(watchLock_);
    return watchedAgentDisplay_.has_value();
}

void Viewers::keepAwake() {
    if (!configuration_.allowDisplaySleep) wakefulness_->begin(viewerWakefulnessReason);
}

bool Viewers::wakeAgain() {
    if (peers_->count() == 0) return false;
    keepAwake();
    return true;
}

void Viewers::hello(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session,
                    const ClientHello& hello) {
    const std::size_t before = peers_->capabilityLists().size();
    peers_->setCapabilities(hello.videoProfiles, connection);
    peers_->setPlatform(session.id(), hello.platform);
    publishSessions_();
    const std::string prefix = peers_->capabilityLists().size() == before ? "re-" : "";
    const std::string name = printableText(hello.clientName);
    reports_->log(prefix + "hello from " + name + " (" + printableText(hello.platform) +
                  "): " + profileList(hello.videoProfiles));
    renegotiateProfile(name);
    FeatureSet offered;
    if (configuration_.shareClipboardAndFiles) offered = {Feature::clipboard, Feature::files};
    const FeatureSet agreed = Handshake::features(hello.featureSet(), offered);
    answerHello(*connection, hello, agreed);
    sendFormatIfDecodable(connection);
    // Sharing logs name the device as it authenticated, never as its hello calls itself.
    channels_->setUpSharing(agreed, connection, session.id(), session.name());
}

void Viewers::answerHello(MessagePeer& connection, const ClientHello& hello, const FeatureSet& agreed) {
    const bool inputEnabled = configuration_.inputEnabled && inputInjector_->isPermitted();
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        watched = watchedAgentDisplay_;
    }
    const auto hostName = environment_.hostName ? environment_.hostName() : std::nullopt;
    sendEncoded(connection, MessageType::serverHello,
                ServerHello(Handshake::protocolVersion, hostName.value_or("Mac"), negotiated_->value(), inputEnabled,
                            arrangement_->displaySession() != nullptr && !watched,
                            watched ? std::optional(agentsDisplayNote) : profileNote(hello), agreed));
}

std::optional<std::string> Viewers::profileNote(const ClientHello& hello) const {
    if (hello.videoProfiles.empty()) return std::nullopt;
    const VideoProfile& first = hello.videoProfiles.front();
    if (first.key() == negotiated_->value().key()) return std::nullopt;
    const bool isOffered = std::any_of(offeredProfiles_.begin(), offeredProfiles_.end(),
                                       [&](const VideoProfile& profile) { return profile.key() == first.key(); });
    return (isOffered ? "another viewer cannot decode " : "this host is not offering ") + first.description();
}

void Viewers::renegotiateProfile(const std::string& reason) {
    const auto choice = Handshake::select(offeredProfiles_, peers_->capabilityLists());
    if (!choice) {
        reports_->log("no profile every viewer can decode; staying on " + negotiated_->value().description());
        return;
    }
    if (!negotiated_->replaceIfDifferent(*choice)) return;
    reports_->log("profile now " + choice->description() + " (" + reason + ")");
    stream_->profileChanged();
}

void Viewers::sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection) {
    const auto format = peers_->decodableFormat(connection);
    const auto video = peers_->videoQueue(connection);
    if (!format || !video) return;
    if (auto message = ViewerVideoQueue::formatMessage(*format)) video->send(std::move(message));
}

void Viewers::geometry(ByteView payload) {
    DisplayGeometry geometry;
    try {
        geometry = DisplayGeometry::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    if (!arrangement_->displaySession()) {
        reports_->log("ignoring geometry " + pointSize(geometry) + ": virtual display is off");
        return;
    }
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        lastGeometry_ = geometry;
        ++geometriesReceived_;
        watched = watchedAgentDisplay_;
    }
    if (watched)
        reports_->log("keeping the agents' display; " + pointSize(geometry) + " applies once it goes");
    else
        arrangement_->request(geometry);
}

// With the virtual display on, capture waits for a display of the viewer's size; a device that never says its
// size would watch nothing at all.
void Viewers::awaitGeometry(const Uuid& id, const std::string& name) {
    std::uint64_t received = 0;
    {
        std::lock_guard guard(watchLock_);
        received = geometriesReceived_;
    }
    std::weak_ptr<Viewers> weak = weak_from_this();
    environment_.main->postAfter(geometryWait, [weak, id, name, received] {
        if (auto self = weak.lock()) self->geometryMissing(id, name, received);
    });
}

void Viewers::geometryMissing(const Uuid& id, const std::string& name, std::uint64_t receivedBefore) {
    {
        std::lock_guard guard(watchLock_);
        if (geometriesReceived_ != receivedBefore || watchedAgentDisplay_) return;
    }
    if (!peers_->connection(id)) return;
    reports_->log("no display size from " + name + "; showing the main display");
    stream_->startSoon(stream_->mainDisplay());
}

void Viewers::input(ByteView payload, const std::string& name) {
    if (!configuration_.inputEnabled || !inputInjector_->isPermitted()) return;
    InputEvent event;
    try {
        event = InputEvent::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    noteActivity();
    noteInput(name);
    if (configuration_.logInput) reports_->log("input: " + kindName(event.kind));
    inputInjector_->inject(event);
}

void Viewers::noteActivity() {
    if (configuration_.allowDisplaySleep) return;
    bool due = false;
    {
        std::lock_guard guard(activityLock_);
        due = takeTurn(lastActivityNote_, environment_.clock->now(), activityInterval);
    }
    if (due) wakefulness_->noteActivity(inputWakefulnessReason);
}

void Viewers::noteInput(const std::string& name) {
    bool due = false;
    {
        std::lock_guard guard(watchLock_);
        due = takeTurn(lastInputNote_, environment_.clock->now(), viewerInputInterval);
    }
    if (due && onInput_) onInput_(name);
}

void Viewers::networkReport(ByteView payload) {
    NetworkReport report;
    try {
        report = NetworkReport::decode(payload);
    } catch (const std::exception&) {
        return;
    }
    stream_->networkReport(report);
}

void Viewers::requestKeyframe() { stream_->requestKeyframe(); }

void Viewers::routeSharing(const Message& message, const Uuid& id) { channels_->route(message, id); }

void Viewers::agentDisplayEnding() {
    {
        std::lock_guard guard(watchLock_);
        if (!watchedAgentDisplay_) return;
    }
    // Capture lets go of the display before it goes, unless that takes longer than the display can wait.
    std::weak_ptr<ScreenVideo> stream = stream_;
    awaitQueue(environment_.captureControl, [stream] {
        if (auto live = stream.lock()) live->stop();
    }, agentDisplayStopWait);
}

void Viewers::agentDisplayEnded() {
    bool wasWatched = false;
    std::optional<DisplayGeometry> geometry;
    {
        std::lock_guard guard(watchLock_);
        if (watchedAgentDisplay_) {
            watchedAgentDisplay_.reset();
            wasWatched = true;
            geometry = lastGeometry_;
        }
    }
    if (peers_->count() == 0) return;
    reports_->log("the agents' display is gone; back to the device's own");
    // With a virtual display the viewer's own comes back, and capture follows when the helper reports it.
    if (arrangement_->displaySession() && wasWatched && geometry)
        arrangement_->request(*geometry);
    else
        stream_->startSoon(stream_->mainDisplay());
}

} // namespace quillmoor
