#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/display/DisplayHelperSession.hpp"
#include "core/power/DisplayWakefulness.hpp"

namespace quillmoor {

void HostEngine::statisticsTick() {
    const StatsSample sample = stats_.takeSample();
    adjustPipelineDepth(sample.captured + sample.waited, sample.encoded);
    send({HostEvent::Stats{sample}});
}

void HostEngine::sleepOrWake(SleepWakeSource::Transition transition) {
    // A notice that was already on its way when `stop` removed the observers is not delivered.
    if (!isRunning()) return;
    if (transition == SleepWakeSource::Transition::willSleep) {
        log("system sleeping");
        return;
    }
    didWake();
}

// Sleep let go of the wakefulness assertions and, with them, the virtual display; both are taken again.
void HostEngine::didWake() {
    log("system woke, re-establishing");
    if (peers_.count() == 0) return;
    if (!configuration_.allowDisplaySleep) wakefulness_->begin("Vantory viewer connected");
    if (displaySession_) {
        displaySession_->refreshAfterWake();
        return;
    }
    std::uint32_t display = 0;
    {
        std::lock_guard guard(captureDisplayLock_);
        display = currentCaptureDisplay_;
        captureRestarts_.succeeded();
    }
    // A display that went while the computer slept (the agents' own, say) is not waited for.
    if (display != 0) restartCaptureIfShownSoon(display);
}

} // namespace quillmoor
