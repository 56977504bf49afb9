#include "Vantory_Server/engine/HostEngine.hpp"

#include "Vantory_Server/engine/DesktopArrangement.hpp"
#include "Vantory_Server/engine/DeviceChannels.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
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
    heapTrimmer_->stop();
    heapTrimmer_ = nullptr;
    wakeObservers_.clear();
    environment_.pairedClients->endPairing();
    // Closes the UDP socket before returning, so a new engine can listen on the same port at once.
    quicListener_->stop();
    awaitListenerQueue();
    viewers_->closeAll();
    channels_->endAll();
    publishSessions();
    viewingPeriod_->lastViewerTeardown(true);
    reports_->log("stopped");
    reports_->send({HostEvent::Stopped{}});
}

// A device whose admission was finishing when `running` was cleared is in the lists once this returns.
void HostEngine::awaitListenerQueue() {
    auto reached = std::make_shared<std::promise<void>>();
    auto done = reached->get_future();
    quicListener_->queue().post([reached] { reached->set_value(); });
    done.wait_for(teardownWait);
}

void HostEngine::restoreDesktop() {
    viewingPeriod_->endWakefulness();
    arrangement_->restore();
}

} // namespace quillmoor
