#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "core/terminal/TerminalLink.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/transport/QUICListener.hpp"

#include <future>

namespace quillmoor {

void HostEngine::stop() {
    {
        std::lock_guard guard(stateLock_);
        if (!running_) return;
        running_ = false;
    }
    reportTimer_.cancel();
    reportTimer_ = {};
    wakeObservers_.clear();
    pairedClients_->endPairing();
    // Closes the UDP socket before returning, so a new engine can listen on the same port at once.
    quicListener_->stop();
    cancelConnections();
    disconnectTerminals();
    endAllSharing();
    publishViewers();
    lastViewerTeardown(true);
    log("stopped");
    send({HostEvent::Stopped{}});
}

// A cancelled connection's own failure handler finds its entry gone and does nothing more.
void HostEngine::cancelConnections() {
    std::vector<std::shared_ptr<MessagePeer>> connections;
    for (Peers* list : {&peers_, &fileClients_, &terminalClients_}) {
        auto taken = list->takeAllConnections();
        connections.insert(connections.end(), taken.begin(), taken.end());
    }
    for (const auto& connection : connections) connection->cancel();
}

// Each device's shell lives on, detached, for the terminal service's own lifetime.
void HostEngine::disconnectTerminals() {
    std::map<Uuid, std::shared_ptr<TerminalLink>> links;
    {
        std::lock_guard guard(terminalLock_);
        links.swap(terminalLinks_);
    }
    for (const auto& [id, link] : links) link->disconnected();
}

void HostEngine::endAllSharing() {
    std::vector<Uuid> ids;
    {
        std::lock_guard guard(sharingLock_);
        for (const auto& [id, entry] : sharing_) ids.push_back(id);
    }
    for (const Uuid& id : ids) endSharing(id);
}

void HostEngine::lastViewerTeardown(bool wait) {
    bool alreadyDone = false;
    {
        std::lock_guard guard(teardownLock_);
        alreadyDone = std::exchange(teardownDone_, true);
    }
    // The last viewer may have left just before: `stop` still waits for that teardown to put the desktop back.
    if (alreadyDone) {
        if (wait) awaitCaptureControl();
        return;
    }
    log("last viewer gone, restoring the desktop");
    cursorTracker_->stop();
    inputInjector_->releaseAll();
    wakefulness_->end();
    // The task keeps the engine until the desktop is back, even when `stop` has given up waiting for it.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    environment_.captureControl.post([self = shared_from_this(), finished] {
        self->finishTeardown();
        finished->set_value();
    });
    if (wait) done.wait_for(teardownWait);
}

void HostEngine::awaitCaptureControl() {
    auto reached = std::make_shared<std::promise<void>>();
    auto done = reached->get_future();
    environment_.captureControl.post([reached] { reached->set_value(); });
    done.wait_for(teardownWait);
}

void HostEngine::finishTeardown() {
    stopCapture();
    {
        std::lock_guard guard(captureDisplayLock_);
        helperDisplay_.reset();
    }
    dropEncoder();
    restoreDesktop();
    if (displaySession_) displaySession_->shutdown();
    send({HostEvent::DisplayChanged{std::nullopt}});
    confirmTeardown();
}

void HostEngine::restoreDesktop() {
    wakefulness_->end();
    {
        std::lock_guard guard(arrangementLock_);
        if (!std::exchange(arrangementApplied_, false)) return;
    }
    takeover_->stopMirroring();
    takeover_->restore();
    log("desktop restored");
}

} // namespace quillmoor
