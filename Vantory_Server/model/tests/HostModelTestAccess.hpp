#pragma once

// Puts a real host model into the states that only a running engine, a connected device or an agent would
// bring, so that the windows can be tested on every one of them. Each setter signals like the model's own
// changes do: only when the value differs.

#include "Vantory_Server/model/HostModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

struct HostModelTestAccess {
    static void setStatus(HostModel& model, HostStatus status) {
        model.assign(model.status_, std::move(status), &HostModel::statusChanged);
    }
    /// Without the engine that would start; the switch shows it on.
    static void setEnabled(HostModel& model, bool enabled) {
        model.assign(model.isEnabled_, enabled, &HostModel::isEnabledChanged);
    }
    static void setPairingCode(HostModel& model, std::optional<std::string> code, std::optional<Date> expires) {
        model.assign(model.pairingCode_, std::move(code), &HostModel::pairingCodeChanged);
        model.assign(model.pairingExpires_, expires, &HostModel::pairingExpiresChanged);
    }
    /// Remembers the viewers' platforms as the model does for the engine's news.
    static void setViewers(HostModel& model, std::vector<ViewerSnapshot> viewers) {
        model.rememberPlatforms(viewers);
        model.assign(model.viewers_, std::move(viewers), &HostModel::viewersChanged);
    }
    static void setAgentSessions(HostModel& model, std::vector<AgentSessionSnapshot> sessions) {
        model.assign(model.agentSessions_, std::move(sessions), &HostModel::agentSessionsChanged);
    }
    static void setPairedClients(HostModel& model, std::vector<PairedClient> clients) {
        model.assign(model.pairedClients_, std::move(clients), &HostModel::pairedClientsChanged);
    }
    static void setStats(HostModel& model, StatsSample stats, std::optional<std::string> displaySummary) {
        model.assign(model.stats_, stats, &HostModel::statsChanged);
        model.assign(model.displaySummary_, std::move(displaySummary), &HostModel::displaySummaryChanged);
    }
};

} // namespace quillmoor
