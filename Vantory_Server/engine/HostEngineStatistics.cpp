#include "Vantory_Server/engine/HostEngine.hpp"

namespace quillmoor {

void HostEngine::statisticsTick() { send({HostEvent::Stats{stats_.takeSample()}}); }

void HostEngine::sleepOrWake(SleepWakeSource::Transition transition) {
    // A notice that was already on its way when `stop` removed the observers is not delivered.
    if (!isRunning()) return;
    if (transition == SleepWakeSource::Transition::willSleep) {
        log("system sleeping");
        return;
    }
    log("system woke, re-establishing");
}

} // namespace quillmoor
