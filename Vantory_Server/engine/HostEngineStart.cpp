#include "Vantory_Server/engine/HostEngine.hpp"

#include "Vantory_Server/engine/DesktopArrangement.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
#include "core/input/InputInjector.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/transport/QUICListener.hpp"

namespace quillmoor {

void HostEngine::start() {
    {
        std::lock_guard guard(stateLock_);
        if (running_) return;
        running_ = true;
    }
    wireParts();
    setListenerHandlers();
    try {
        quicListener_->start(configuration_.port, environment_.supportFolder);
    } catch (...) {
        // Nothing else has been started; the wiring stays for the caller's next engine to replace.
        std::lock_guard guard(stateLock_);
        running_ = false;
        throw;
    }
    announceListening();
    logStartWarnings();
    observeSleepAndWake();
    startStatisticsTimer();
    heapTrimmer_ = HeapTrimmer::start(environment_.clock, WorkerPool::shared(), heapTrimInterval);
}

// The parts reach each other through these hooks, each holding the other part weakly.
void HostEngine::wireParts() {
    std::weak_ptr<DesktopArrangement> arrangement = arrangement_;
    std::weak_ptr<ScreenVideo> stream = stream_;
    std::weak_ptr<ViewingPeriod> period = viewingPeriod_;
    stream_->wire([arrangement, period](std::uint32_t display) {
        auto desktop = arrangement.lock();
        auto watching = period.lock();
        if (desktop && watching && !watching->watchesAgentDisplay()) desktop->captureStarted(display);
    });
    arrangement_->wire({.showDisplay =
                            [stream](std::uint32_t display) {
                                if (auto live = stream.lock()) live->startSoon(display);
                            },
                        .displayMayHaveGone =
                            [stream] {
                                if (auto live = stream.lock()) live->leaveVanishedDisplaySoon();
                            }});
    viewingPeriod_->wire();
    std::weak_ptr<HostEngine> weak = weak_from_this();
    admission_->setHandOff([weak](const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                                  const std::string& name, const std::optional<Bytes>& clientID) {
        if (auto self = weak.lock()) self->admitted(connection, purpose, name, clientID);
    });
}

void HostEngine::setListenerHandlers() {
    std::weak_ptr<DeviceAdmission> admission = admission_;
    quicListener_->setOnPeer([admission](const std::shared_ptr<QUICPeer>& peer) {
        if (auto door = admission.lock()) door->accept(peer);
    });
    std::weak_ptr<HostEngine> weak = weak_from_this();
    quicListener_->setOnFailed([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->listenerFailed(error);
    });
    quicListener_->setOnStrayConnection([weak] {
        if (auto self = weak.lock()) self->reports_->log("a connection did not speak the protocol and was dropped");
    });
}

void HostEngine::announceListening() {
    if (quicListener_->identityWasReplaced())
        reports_->log("the stored host key could not be used and a new one was made. Clients will refuse to connect "
                      "until they trust the new key.");
    const auto fingerprint = quicListener_->fingerprint();
    if (fingerprint) reports_->log("host key " + HostIdentity::shortForm(*fingerprint));
    reports_->log("listening on port " + std::to_string(configuration_.port) + " over QUIC");
    reports_->send({HostEvent::Listening{configuration_.port, fingerprint}});
}

void HostEngine::logStartWarnings() {
    if (configuration_.inputEnabled && !inputInjector_->isPermitted())
        reports_->log("no Accessibility permission: input from clients will be ignored");
    // A store that did not load is named (and kept aside) rather than taken for no pairings at all.
    if (auto damage = environment_.pairedClients->damageNotice())
        reports_->log(*damage);
    else if (environment_.pairedClients->isEmpty())
        reports_->log("no clients are paired yet; pair one to connect");
    const auto unencodable = configuration_.unencodableProfiles();
    if (unencodable.empty()) return;
    std::string names;
    for (const VideoProfile& profile : unencodable) names += (names.empty() ? "" : " or ") + profile.description();
    reports_->log("this Mac cannot encode " + names + " in hardware, so it is not offered");
}

void HostEngine::observeSleepAndWake() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    std::weak_ptr<MainExecutor> main = environment_.main;
    // Reported on the source's own thread, handled on the main thread like every other engine timer.
    wakeObservers_.push_back(environment_.sleepWake->observe([weak, main](SleepWakeSource::Transition transition) {
        if (auto executor = main.lock()) executor->post([weak, transition] {
            if (auto self = weak.lock()) self->sleepOrWake(transition);
        });
    }));
}

void HostEngine::startStatisticsTimer() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    reportTimer_ = environment_.main->repeating(statisticsInterval, [weak] {
        if (auto self = weak.lock()) self->statisticsTick();
    });
}

void HostEngine::listenerFailed(std::exception_ptr error) {
    reports_->log("listener failed: " + failureText(error));
    reports_->send({HostEvent::Failed{listenerFailureText(error, configuration_.port)}});
}

void HostEngine::statisticsTick() { reports_->send({HostEvent::Stats{stream_->takeSample()}}); }

void HostEngine::sleepOrWake(SleepWakeSource::Transition transition) {
    // A notice that was already on its way when `stop` removed the observers is not delivered.
    if (!isRunning()) return;
    if (transition == SleepWakeSource::Transition::willSleep) {
        reports_->log("system sleeping");
        return;
    }
    didWake();
}

// Sleep let go of the wakefulness assertions and, with them, the virtual display; both are taken again.
void HostEngine::didWake() {
    reports_->log("system woke, re-establishing");
    if (!viewingPeriod_->wakeAgain()) return;
    if (arrangement_->displaySession())
        arrangement_->refreshAfterWake();
    else
        stream_->restartAfterWake();
}

} // namespace quillmoor
