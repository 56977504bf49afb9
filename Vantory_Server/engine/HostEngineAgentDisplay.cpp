#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/display/DisplayHelperSession.hpp"

#include <future>

namespace quillmoor {

void HostEngine::agentDisplayEnding() {
    {
        std::lock_guard guard(watchLock_);
        if (!watchedAgentDisplay_) return;
    }
    // Capture lets go of the display before it goes, unless that takes longer than the display can wait.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    environment_.captureControl.post([weak = weak_from_this(), stopped] {
        if (auto self = weak.lock()) self->stopCapture();
        stopped->set_value();
    });
    done.wait_for(agentDisplayStopWait);
}

void HostEngine::agentDisplayEnded() {
    bool wasWatched = false;
    std::optional<DisplayGeometry> geometry;
    {
        std::lock_guard guard(watchLock_);
        if (watchedAgentDisplay_) {
            watchedAgentDisplay_.reset();
            wasWatched = true;
            geometry = lastViewerGeometry_;
        }
    }
    if (peers_.count() == 0) return;
    log("the agents' display is gone; back to the device's own");
    // With a virtual display the viewer's own comes back, and capture follows when the helper reports it.
    if (displaySession_ && wasWatched && geometry)
        displaySession_->request(*geometry);
    else
        startCaptureSoon(mainDisplay());
}

} // namespace quillmoor
