#include "Vantory_Server/engine/ViewingPeriod.hpp"

#include "Vantory_Server/agents/AgentDisplayControl.hpp"
#include "Vantory_Server/engine/DesktopArrangement.hpp"
#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "protocol/messages/Handshake.hpp"

#include <algorithm>
#include <future>

namespace quillmoor {
namespace {

/// How long the first viewer has to say its size before it is shown the main display instead.
constexpr auto geometryWait = std::chrono::seconds(2);
const std::string agentsDisplayNote = "Showing an AI agent's 1280\u00d7800 display.";
const std::string inputWakefulnessReason = "Vantory input";
const std::string viewerWakefulnessReason = "Vantory viewer connected";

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

ViewingPeriod::ViewingPeriod(std::shared_ptr<const ViewingParts> parts) : parts_(std::move(parts)) {}

void ViewingPeriod::wire() {
    std::weak_ptr<const EngineReports> reports = parts_->reports;
    parts_->wakefulness->setOnChange([reports](const std::string& text) {
        if (auto sink = reports.lock()) sink->log(text);
    });
    const auto& agentDisplay = parts_->environment.agentDisplay;
    if (!agentDisplay) return;
    // Only the newest engine's viewers hear of the agents' display ending; a stopped one's are let go of.
    std::weak_ptr<ViewingPeriod> weak = weak_from_this();
    agentDisplay->setWatchedDisplayEnding([weak] {
        if (auto self = weak.lock()) self->agentDisplayEnding();
    });
    agentDisplay->setWatchedDisplayEnded([weak] {
        if (auto self = weak.lock()) self->agentDisplayEnded();
    });
}

void ViewingPeriod::viewerArriving(bool first) {
    const bool ask = first && parts_->environment.agentDisplay;
    std::lock_guard guard(teardownLock_);
    teardownDone_ = false;
    arranging_ = arranging_ || ask;
    holding_ = holding_ || ask;
}

void ViewingPeriod::beginWatching(const Uuid& id, const std::string& name) {
    if (parts_->environment.agentDisplay)
        askForArrangement(id, name);
    else
        startWatching(std::nullopt, id, name);
}

// Asked without waiting: making or giving back the agents' display can take seconds, and every device's
// messages wait behind the listener's queue. The answer comes back to that queue.
void ViewingPeriod::askForArrangement(const Uuid& id, const std::string& name) {
    std::uint64_t question = 0;
    {
        std::lock_guard guard(teardownLock_);
        question = ++arrangementQuestion_;
    }
    std::weak_ptr<ViewingPeriod> weak = weak_from_this();
    SerialQueue listener = parts_->listenerQueue;
    parts_->environment.agentDisplay->viewerWillWatch(
        [weak, listener, question, id, name](std::optional<std::uint32_t> display) {
            SerialQueue(listener).post([weak, question, display, id, name] {
                if (auto self = weak.lock()) self->arranged(question, display, id, name);
            });
        });
}

void ViewingPeriod::arranged(std::uint64_t question, std::optional<std::uint32_t> agentDisplay, const Uuid& id,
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

bool ViewingPeriod::holdUntilArranged(std::function<void()> release) {
    std::lock_guard guard(teardownLock_);
    if (!holding_) return false;
    releases_.push_back(std::move(release));
    return true;
}

// On the listener's queue, like the messages themselves, so nothing said meanwhile overtakes them.
void ViewingPeriod::releaseHeld() {
    std::vector<std::function<void()>> releases;
    {
        std::lock_guard guard(teardownLock_);
        holding_ = false;
        releases.swap(releases_);
    }
    for (const auto& release : releases) release();
}

void ViewingPeriod::startWatching(std::optional<std::uint32_t> agentDisplay, const Uuid& id,
                                  const std::string& name) {
    const auto& stream = parts_->stream;
    if (agentDisplay) {
        parts_->reports->log("watching the agents' display");
        stream->startSoon(*agentDisplay);
    } else if (!parts_->arrangement->displaySession()) {
        stream->startSoon(stream->mainDisplay());
    } else {
        awaitGeometry(id, name);
    }
}

void ViewingPeriod::lastViewerTeardown(bool wait) {
    bool alreadyDone = false;
    {
        std::lock_guard guard(teardownLock_);
        alreadyDone = std::exchange(teardownDone_, true);
        arranging_ = false;
        if (!alreadyDone) {
            holding_ = false;
            releases_.clear();
        }
    }
    SerialQueue captureControl = parts_->environment.captureControl;
    // The last viewer may have left just before: `stop` still waits for that teardown to put the desktop back.
    if (alreadyDone) {
        if (wait) awaitQueue(captureControl, nullptr, teardownWait);
        return;
    }
    parts_->reports->log("last viewer gone, restoring the desktop");
    parts_->stream->stopCursor();
    parts_->inputInjector->releaseAll();
    parts_->wakefulness->end();
    parts_->arrangement->stopMirroringEarly();
    // The task keeps the period until the desktop is back, even when `stop` has given up waiting for it.
    auto task = [self = shared_from_this()] { self->finishTeardown(); };
    if (wait)
        awaitQueue(captureControl, task, teardownWait);
    else
        captureControl.post(task);
}

void ViewingPeriod::finishTeardown() {
    parts_->stream->tearDown();
    endWakefulness();
    parts_->arrangement->restore();
    parts_->arrangement->shutDown();
    parts_->reports->send({HostEvent::DisplayChanged{std::nullopt}});
    confirmTeardown();
}

void ViewingPeriod::confirmTeardown() {
    std::unique_lock guard(teardownLock_);
    if (teardownDone_) {
        {
            std::lock_guard watch(watchLock_);
            watchedAgentDisplay_.reset();
            askedShape_.reset();
        }
        // Under the lock: a viewer admitted next asks the agents' display only after it has heard of this.
        if (parts_->environment.agentDisplay) parts_->environment.agentDisplay->viewerLeft();
        return;
    }
    const bool arranging = arranging_;
    guard.unlock();
    setUpAgainAfterRestore(arranging);
}

void ViewingPeriod::setUpAgainAfterRestore(bool arranging) {
    if (parts_->viewers->count() == 0) return;
    parts_->reports->log("a viewer connected while the desktop was being restored; setting up again");
    keepAwake();
    const auto& stream = parts_->stream;
    // Still being asked: the answer starts capture.
    if (!arranging) {
        std::optional<std::uint32_t> watched;
        std::optional<DisplayGeometry> shape;
        {
            std::lock_guard guard(watchLock_);
            watched = watchedAgentDisplay_;
            shape = askedShape_;
        }
        if (watched)
            stream->startSoon(*watched);
        else if (!parts_->arrangement->displaySession())
            stream->startSoon(stream->mainDisplay());
        else if (shape)
            parts_->arrangement->request(*shape);
    }
    stream->requestKeyframe();
}

void ViewingPeriod::keepAwake() {
    if (!parts_->configuration.allowDisplaySleep) parts_->wakefulness->begin(viewerWakefulnessReason);
}

void ViewingPeriod::endWakefulness() { parts_->wakefulness->end(); }

bool ViewingPeriod::wakeAgain() {
    if (parts_->viewers->count() == 0) return false;
    keepAwake();
    return true;
}

bool ViewingPeriod::watchesAgentDisplay() {
    std::lock_guard guard(watchLock_);
    return watchedAgentDisplay_.has_value();
}

void ViewingPeriod::inputActivity() { parts_->wakefulness->noteActivity(inputWakefulnessReason); }

ServerHello ViewingPeriod::answer(const ClientHello& hello, const FeatureSet& agreed) {
    const auto& configuration = parts_->configuration;
    const bool inputEnabled = configuration.inputEnabled && parts_->inputInjector->isPermitted();
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        watched = watchedAgentDisplay_;
    }
    const auto& environment = parts_->environment;
    const auto hostName = environment.hostName ? environment.hostName() : std::nullopt;
    return ServerHello(Handshake::protocolVersion, hostName.value_or("Mac"), parts_->negotiated->value(), inputEnabled,
                       parts_->arrangement->displaySession() != nullptr && !watched,
                       watched ? std::optional(agentsDisplayNote) : profileNote(hello), agreed);
}

std::optional<std::string> ViewingPeriod::profileNote(const ClientHello& hello) const {
    if (hello.videoProfiles.empty()) return std::nullopt;
    const VideoProfile& first = hello.videoProfiles.front();
    if (first.key() == parts_->negotiated->value().key()) return std::nullopt;
    const auto& offered = parts_->offeredProfiles;
    const bool isOffered = std::any_of(offered.begin(), offered.end(),
                                       [&](const VideoProfile& profile) { return profile.key() == first.key(); });
    return (isOffered ? "another viewer cannot decode " : "this host is not offering ") + first.description();
}

void ViewingPeriod::renegotiateProfile(const std::string& reason) {
    const auto& negotiated = parts_->negotiated;
    const auto choice = Handshake::select(parts_->offeredProfiles, parts_->viewers->capabilityLists());
    if (!choice) {
        parts_->reports->log("no profile every viewer can decode; staying on " + negotiated->value().description());
        return;
    }
    if (!negotiated->replaceIfDifferent(*choice)) return;
    parts_->reports->log("profile now " + choice->description() + " (" + reason + ")");
    parts_->stream->profileChanged();
}

void ViewingPeriod::shapeAsked(const DisplayGeometry& geometry) {
    if (!parts_->arrangement->displaySession()) {
        parts_->reports->log("ignoring geometry " + pointSize(geometry) + ": virtual display is off");
        return;
    }
    std::optional<std::uint32_t> watched;
    {
        std::lock_guard guard(watchLock_);
        askedShape_ = geometry;
        ++shapesAsked_;
        watched = watchedAgentDisplay_;
    }
    if (watched)
        parts_->reports->log("keeping the agents' display; " + pointSize(geometry) + " applies once it goes");
    else
        parts_->arrangement->request(geometry);
}

// With the virtual display on, capture waits for a display of the viewer's size; a device that never says its
// size would watch nothing at all.
void ViewingPeriod::awaitGeometry(const Uuid& id, const std::string& name) {
    std::uint64_t asked = 0;
    {
        std::lock_guard guard(watchLock_);
        asked = shapesAsked_;
    }
    std::weak_ptr<ViewingPeriod> weak = weak_from_this();
    parts_->environment.main->postAfter(geometryWait, [weak, id, name, asked] {
        if (auto self = weak.lock()) self->geometryMissing(id, name, asked);
    });
}

void ViewingPeriod::geometryMissing(const Uuid& id, const std::string& name, std::uint64_t askedBefore) {
    {
        std::lock_guard guard(watchLock_);
        if (shapesAsked_ != askedBefore || watchedAgentDisplay_) return;
    }
    if (!parts_->viewers->connection(id)) return;
    parts_->reports->log("no display size from " + name + "; showing the main display");
    parts_->stream->startSoon(parts_->stream->mainDisplay());
}

void ViewingPeriod::agentDisplayEnding() {
    {
        std::lock_guard guard(watchLock_);
        if (!watchedAgentDisplay_) return;
    }
    // Capture lets go of the display before it goes, unless that takes longer than the display can wait.
    std::weak_ptr<ScreenVideo> stream = parts_->stream;
    awaitQueue(parts_->environment.captureControl, [stream] {
        if (auto live = stream.lock()) live->stop();
    }, agentDisplayStopWait);
}

void ViewingPeriod::agentDisplayEnded() {
    bool wasWatched = false;
    std::optional<DisplayGeometry> shape;
    {
        std::lock_guard guard(watchLock_);
        if (watchedAgentDisplay_) {
            watchedAgentDisplay_.reset();
            wasWatched = true;
            shape = askedShape_;
        }
    }
    if (parts_->viewers->count() == 0) return;
    parts_->reports->log("the agents' display is gone; back to the device's own");
    // With a virtual display the viewer's own comes back, and capture follows when the helper reports it.
    if (parts_->arrangement->displaySession() && wasWatched && shape)
        parts_->arrangement->request(*shape);
    else
        parts_->stream->startSoon(parts_->stream->mainDisplay());
}

} // namespace quillmoor
