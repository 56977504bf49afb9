#include "Vantory_Server/model/HostModel.hpp"

#include "Vantory_Server/engine/HostEngine.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/pairing/PairedClients.hpp"

namespace quillmoor {

namespace {

/// Whether the event changes the state a newer engine (or none) now owns. Log lines and the paired-device
/// store are history and shared ground: they are applied whichever engine sent them.
bool changesEngineState(const HostEvent& event) {
    return std::holds_alternative<HostEvent::Listening>(event.value) ||
           std::holds_alternative<HostEvent::Failed>(event.value) ||
           std::holds_alternative<HostEvent::ViewersChanged>(event.value) ||
           std::holds_alternative<HostEvent::Stats>(event.value) ||
           std::holds_alternative<HostEvent::DisplayChanged>(event.value);
}

} // namespace

void HostModel::startEngine() {
    if (engine_) return;
    assign(status_, Status::starting(), &HostModel::statusChanged);
    std::shared_ptr<HostEngine> engine = environment_.makeEngine(configuration_, agentService_->display());
    const std::uint64_t generation = ++engineGeneration_;
    hookUp(*engine, generation);
    try {
        engine->start();
    } catch (...) {
        const std::string text = HostEngine::listenerFailureText(std::current_exception(), configuration_.port);
        currentGeneration_ = 0;
        assign(status_, Status::failed(text), &HostModel::statusChanged);
        appendLog("could not start: " + text);
        return;
    }
    currentGeneration_ = generation;
    assign(fingerprint_, engine->fingerprint(), &HostModel::fingerprintChanged);
    setEngine(std::move(engine));
    assign(status_, Status::running(), &HostModel::statusChanged);
}

void HostModel::hookUp(HostEngine& engine, std::uint64_t generation) {
    engine.setTerminals(terminals_);
    engine.setOnEvent([hop = mainHop(), generation](const HostEvent& event) {
        hop([generation, event](HostModel& model) { model.handleEngineEvent(generation, event); });
    });
    engine.setOnViewerInput([agents = std::weak_ptr<AgentService>(agentService_)](const std::string& device) {
        if (const auto service = agents.lock()) service->pauseForPerson(device);
    });
}

void HostModel::stopEngine() {
    if (engine_) engine_->stop();
    // Whatever the stopped engine still has on its way to the main thread must not touch the state cleared
    // below, nor a later engine's.
    currentGeneration_ = 0;
    setEngine(nullptr);
    if (!isEnabled_) terminals_->closeAll();
    assign(viewers_, {}, &HostModel::viewersChanged);
    withdrawPairingCode();
    assign(displaySummary_, {}, &HostModel::displaySummaryChanged);
    assign(stats_, {}, &HostModel::statsChanged);
    assign(status_, Status::stopped(), &HostModel::statusChanged);
}

void HostModel::setEngine(std::shared_ptr<HostEngine> engine) {
    engine_ = std::move(engine);
    Q_EMIT engineChanged();
}

void HostModel::handleEngineEvent(std::uint64_t generation, const HostEvent& event) {
    if (generation != currentGeneration_ && changesEngineState(event)) return;
    std::visit([this](const auto& value) { apply(value); }, event.value);
}

void HostModel::apply(const HostEvent::Log& log) { appendLog(log.text); }

void HostModel::apply(const HostEvent::Listening& listening) {
    assign(fingerprint_, listening.fingerprint, &HostModel::fingerprintChanged);
    assign(status_, Status::running(), &HostModel::statusChanged);
}

void HostModel::apply(const HostEvent::Failed& failed) {
    assign(status_, Status::failed(failed.text), &HostModel::statusChanged);
}

void HostModel::apply(const HostEvent::ViewersChanged& changed) {
    assign(viewers_, changed.viewers, &HostModel::viewersChanged);
    rememberPlatforms(changed.viewers);
    reloadPairedClients();
}

void HostModel::apply(const HostEvent::Stats& stats) { assign(stats_, stats.sample, &HostModel::statsChanged); }

void HostModel::apply(const HostEvent::DisplayChanged& changed) {
    assign(displaySummary_, changed.display, &HostModel::displaySummaryChanged);
}

void HostModel::apply(const HostEvent::Stopped&) {}

void HostModel::apply(const HostEvent::PairedClientsChanged&) {
    reloadPairedClients();
    if (!pairedClientStore_->activePairingCode()) withdrawPairingCode();
}

} // namespace quillmoor
