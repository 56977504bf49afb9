#include "Vantory_Server/model/HostModel.hpp"

#include "Vantory_Server/model/PairingURL.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/system/LoginItem.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/PairedClients.hpp"

#include <QString>

#include <algorithm>

namespace quillmoor {

void HostModel::newPairingCode() {
    setIsEnabled(true);
    // Without an engine the start failed, and `status` already says why.
    if (!engine_) return;
    assign(pairingCode_, std::optional(engine_->openPairingWindow()), &HostModel::pairingCodeChanged);
    assign(pairingExpires_, std::optional(Date::fromSystem(environment_.clock->wallNow() + pairingCodeLifetime)),
           &HostModel::pairingExpiresChanged);
}

std::optional<std::string> HostModel::effectivePairingAddress() const {
    if (pairingAddress_) {
        const bool present = std::any_of(addresses_.begin(), addresses_.end(), [&](const NetworkAddress& entry) {
            return entry.address == *pairingAddress_;
        });
        if (present) return pairingAddress_;
    }
    if (addresses_.empty()) return std::nullopt;
    return addresses_.front().address;
}

std::optional<std::string> HostModel::pairingURL() const {
    if (!pairingCode_) return std::nullopt;
    return PairingURL::text({{"name", computerName_},
                             {"host", effectivePairingAddress().value_or(hostName_)},
                             {"port", std::to_string(configuration_.port)},
                             {"code", *pairingCode_},
                             {"fp", fingerprint_}});
}

std::optional<std::string> HostModel::platformOfClient(const PairedClient& client) const {
    const auto found = platforms_.find(client.shortID());
    if (found == platforms_.end()) return std::nullopt;
    return found->second;
}

std::optional<ViewerSnapshot> HostModel::viewerOfClient(const Bytes& clientID) const {
    std::optional<ViewerSnapshot> first;
    for (const ViewerSnapshot& viewer : viewers_) {
        if (viewer.clientID != clientID) continue;
        if (viewer.purpose == SessionPurpose::display) return viewer;
        if (!first) first = viewer;
    }
    return first;
}

void HostModel::rememberPlatforms(const std::vector<ViewerSnapshot>& sessions) {
    bool changed = false;
    for (const ViewerSnapshot& session : sessions) {
        if (!session.clientID || !session.platform) continue;
        const auto client = std::find_if(pairedClients_.begin(), pairedClients_.end(),
                                         [&](const PairedClient& entry) { return entry.id == *session.clientID; });
        if (client == pairedClients_.end()) continue;
        std::string& platform = platforms_[client->shortID()];
        if (platform == *session.platform) continue;
        platform = *session.platform;
        changed = true;
        Q_EMIT platformsChanged();
    }
    if (changed) writePlatforms();
}

void HostModel::writePlatforms() {
    UserDefaults::Value dictionary = UserDefaults::Value::object();
    for (const auto& [shortID, platform] : platforms_) dictionary[shortID] = platform;
    defaults_.set("clientPlatforms", std::move(dictionary));
    checkSaved();
}

void HostModel::endSession(const ViewerSnapshot& session) {
    if (engine_) engine_->endSession(session);
    // A terminal's shell outlives its connection for a while; ending the session means ending the shell too.
    if (session.purpose == SessionPurpose::terminal && session.clientID) terminals_->close(*session.clientID);
}

void HostModel::removePairedClient(const PairedClient& client) {
    terminals_->close(client.id);
    if (engine_)
        engine_->removePairedClient(client);
    else
        pairedClientStore_->revoke(client.shortID());
    if (platforms_.erase(client.shortID()) > 0) Q_EMIT platformsChanged();
    writePlatforms();
    reloadPairedClients();
}

std::string HostModel::addAgent(const std::string& name) {
    const QString trimmed = QString::fromStdString(name).trimmed();
    const AgentTokens::Issued issued = agentTokens_.issue(trimmed.isEmpty() ? "Agent" : trimmed.toStdString());
    // The token is the agent's password: it goes back to the caller to be shown once, never into the log.
    appendLog("added agent \"" + issued.credential.name + "\"");
    reloadAgents();
    return issued.token;
}

void HostModel::removeAgent(const AgentCredential& credential) {
    agentTokens_.revoke(credential.id);
    agentService_->endSessionsOfAgent(credential.id);
    appendLog("removed agent \"" + credential.name + "\"");
    reloadAgents();
}

void HostModel::setOpenAtLogin(bool enabled) {
    if (!assign(openAtLogin_, enabled, &HostModel::openAtLoginChanged)) return;
    try {
        loginItem_->setEnabled(enabled);
    } catch (const LoginItemError& error) {
        appendLog(std::string("could not change the login item: ") + error.what());
        // Follow what the system now reports; a difference is put right once more through this same path.
        setOpenAtLogin(loginItem_->isEnabled());
    }
}

void HostModel::prepareToQuit() {
    if (engine_) {
        engine_->stop();
        engine_->restoreDesktop();
        if (const auto& session = engine_->displaySession()) session->shutdown();
    }
    currentGeneration_ = 0;
    setEngine(nullptr);
    terminals_->closeAll();
    if (const auto& listener = agentService_->listener()) listener->stop();
    agentService_->closeAllSessions();
    agentService_->display()->giveBack("Vantory Server quitting");
    // The lines said along the way are still on their way to the log, and the process ends right after this.
    main_->runPosted();
}

} // namespace quillmoor
