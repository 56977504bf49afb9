#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/RestorerWindowCarrier.hpp"
#include "core/display/WindowRestorer.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "platform/screen/Desktop.hpp"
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
    wireServices();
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
}

void HostEngine::wireServices() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    wakefulness_->setOnChange([weak](const std::string& text) {
        if (auto self = weak.lock()) self->log(text);
    });
    capture_->setOnFrame([weak](const ScreenFrame& frame) {
        if (auto self = weak.lock()) self->captureDidOutput(frame);
    });
    capture_->setGate([weak](int framesOnTheWay) {
        auto self = weak.lock();
        return !self || self->encoderHasRoom(framesOnTheWay);
    });
    capture_->setOnStopped([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->captureDidStop(error);
    });
    cursorTracker_->setOnUpdate([weak](const CursorUpdate& update) {
        if (auto self = weak.lock()) self->sendCursorUpdate(update);
    });
    cursorTracker_->setOnImage([weak](std::uint32_t imageID, const std::vector<std::uint8_t>& png) {
        if (auto self = weak.lock()) self->sendCursorImage(imageID, png);
    });
    if (displaySession_) wireDisplaySession();
}

std::shared_ptr<WindowCarrier> HostEngine::windowCarrier() const {
    if (!configuration_.restoreWindows) return nullptr;
    if (!windowRestorer_->isTrusted()) return nullptr;
    return std::make_shared<RestorerWindowCarrier>(windowRestorer_, desktop_->displayList());
}

void HostEngine::setListenerHandlers() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    quicListener_->setOnPeer([weak](const std::shared_ptr<QUICPeer>& peer) {
        if (auto self = weak.lock()) self->acceptPeer(peer);
    });
    quicListener_->setOnFailed([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->listenerFailed(error);
    });
    quicListener_->setOnStrayConnection([weak] {
        if (auto self = weak.lock()) self->log("a connection did not speak the protocol and was dropped");
    });
}

void HostEngine::announceListening() {
    if (quicListener_->identityWasReplaced())
        log("the stored host key could not be used and a new one was made. Clients will refuse to connect until "
            "they trust the new key.");
    const auto fingerprint = quicListener_->fingerprint();
    if (fingerprint) log("host key " + HostIdentity::shortForm(*fingerprint));
    log("listening on port " + std::to_string(configuration_.port) + " over QUIC");
    send({HostEvent::Listening{configuration_.port, fingerprint}});
}

void HostEngine::logStartWarnings() {
    if (configuration_.inputEnabled && !inputInjector_->isPermitted())
        log("no Accessibility permission: input from clients will be ignored");
    if (pairedClients_->isEmpty()) log("no clients are paired yet; pair one to connect");
    const auto unencodable = configuration_.unencodableProfiles();
    if (unencodable.empty()) return;
    std::string names;
    for (const VideoProfile& profile : unencodable) names += (names.empty() ? "" : " or ") + profile.description();
    log("this Mac cannot encode " + names + " in hardware, so it is not offered");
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
    log("listener failed: " + failureText(error));
    send({HostEvent::Failed{listenerFailureText(error, configuration_.port)}});
}

} // namespace quillmoor
