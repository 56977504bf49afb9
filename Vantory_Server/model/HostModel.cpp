#include "Vantory_Server/model/HostModel.hpp"

#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "Vantory_Server/engine/HostSettings.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/model/UserDefaultsReading.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/network/ComputerName.hpp"
#include "platform/network/LinuxNetworkInterfaces.hpp"
#include "platform/system/LoginItem.hpp"
#include "platform/system/ProgramFolder.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/PairedClients.hpp"

#include <QPointer>

#include <algorithm>

namespace quillmoor {

namespace {

constexpr const char* applicationID = "vantory-server";
constexpr const char* computerNameFallback = "This Mac";

std::shared_ptr<PairedClients> sharedPairedClients() {
    // The process-wide store lives as long as the process; the model only borrows it.
    return std::shared_ptr<PairedClients>(std::shared_ptr<PairedClients>(), &PairedClients::shared());
}

std::shared_ptr<LoginItem> standardLoginItem() {
    return std::make_shared<LoginItem>(applicationID, "Vantory Server", ProgramFolder::path() / applicationID);
}

/// Newest first by the last resume, or by pairing for a device never seen since; equals keep the store's order.
std::vector<PairedClient> sortedClients(std::vector<PairedClient> clients) {
    std::stable_sort(clients.begin(), clients.end(), [](const PairedClient& a, const PairedClient& b) {
        return a.lastSeen.value_or(a.pairedAt) > b.lastSeen.value_or(b.pairedAt);
    });
    return clients;
}

std::vector<AgentCredential> sortedAgents(std::vector<AgentCredential> agents) {
    std::stable_sort(agents.begin(), agents.end(),
                     [](const AgentCredential& a, const AgentCredential& b) { return a.createdAt < b.createdAt; });
    return agents;
}

} // namespace

HostModel::HostModel(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      defaults_(environment_.defaults ? *environment_.defaults : UserDefaults::standard()),
      main_(QtMainExecutor::make(environment_.clock)),
      network_(environment_.network ? environment_.network
                                    : std::make_shared<HostNetwork>(std::make_shared<LinuxNetworkInterfaces>())),
      pairedClientStore_(environment_.pairedClients ? environment_.pairedClients : sharedPairedClients()),
      agentTokens_(environment_.agentTokens ? *environment_.agentTokens : AgentTokens::shared()),
      loginItem_(environment_.loginItem ? environment_.loginItem : standardLoginItem()) {
    // The names are the system's, but the bus may keep us waiting: start from what the files say.
    hostName_ = LinuxNetworkInterfaces().hostName();
    computerName_ = ComputerName::local().value_or(computerNameFallback);
    lookUpNames();
    openAtLogin_ = loginItem_->isEnabled();
    terminals_ = std::make_shared<TerminalService>(detachedShellLifetime, environment_.shellPath, nullptr,
                                                   environment_.clock);
    configuration_ = loadHostConfiguration(defaults_);
    loadUserDefaults();
    makeAgentService(environment_.agents);
    terminals_->setLog([hop = mainHop()](const std::string& text) {
        hop([text](HostModel& model) { model.appendLog(text); });
    });
    pairedClients_ = sortedClients(pairedClientStore_->clients());
    agents_ = sortedAgents(agentTokens_.agents());
    refreshPermissionsAndAddresses();
    if (isEnabled_) startEngine();
    agentService_->onEvent = [hop = mainHop()](const AgentEvent& event) {
        hop([event](HostModel& model) { model.handleAgentEvent(event); });
    };
    agentService_->start();
    startHousekeeping();
    observeActivation();
}

HostModel::~HostModel() {
    // An engine dropped while running would keep its port and its sessions until its last callback let go.
    if (engine_) engine_->stop();
    housekeeping_.cancel();
    QObject::disconnect(activationObserver_);
}

void HostModel::loadUserDefaults() {
    isEnabled_ = UserDefaultsReading::strictBoolean(defaults_, "serverEnabled").value_or(true);
    pairingAddress_ = defaults_.string("pairingAddress");
    platforms_ = UserDefaultsReading::stringDictionary(defaults_, "clientPlatforms").value_or(Platforms{});
    agentsEnabled_ = UserDefaultsReading::lenientBoolean(defaults_, "agentsEnabled");
    agentsOwnDisplay_ = UserDefaultsReading::strictBoolean(defaults_, "agentsOwnDisplay").value_or(true);
}

void HostModel::makeAgentService(AgentService::Environment agents) {
    agents.tokens = &agentTokens_;
    if (!agents.clock) agents.clock = environment_.clock;
    UserDefaults* defaults = &defaults_;
    agentService_ = AgentService::make(
        agentsEnabled_, agentsOwnDisplay_,
        [defaults] { return defaults->boolean("host.logInput").value_or(false); }, std::move(agents));
}

void HostModel::lookUpNames() {
    background_.post([network = network_, computerName = environment_.computerName, hop = mainHop()] {
        std::string host = network->localHostName();
        std::optional<std::string> name = computerName ? computerName() : ComputerName::current();
        hop([host = std::move(host), name = std::move(name)](HostModel& model) {
            if (!host.empty()) model.assign(model.hostName_, host, &HostModel::hostNameChanged);
            model.assign(model.computerName_, name.value_or(computerNameFallback), &HostModel::computerNameChanged);
        });
    });
}

void HostModel::startHousekeeping() {
    housekeeping_ = main_->repeating(housekeepingInterval, [self = QPointer<HostModel>(this)] {
        if (self) self->housekeep();
    });
    Q_EMIT housekeepingChanged();
}

void HostModel::observeActivation() {
    if (!environment_.observeActivation) return;
    activationObserver_ = environment_.observeActivation([self = QPointer<HostModel>(this)] {
        if (self) self->refreshPermissionsAndAddresses();
    });
    Q_EMIT activationObserverChanged();
}

HostModel::MainHop HostModel::mainHop() {
    return [main = main_, self = QPointer<HostModel>(this)](std::function<void(HostModel&)> work) {
        main->post([self, work = std::move(work)] {
            if (self) work(*self);
        });
    };
}

Date HostModel::now() const { return Date::fromSystem(environment_.clock->wallNow()); }

void HostModel::setConfiguration(const HostConfiguration& configuration) {
    const bool terminalTurnedOff = configuration_.allowTerminal && !configuration.allowTerminal;
    if (!assign(configuration_, configuration, &HostModel::configurationChanged)) return;
    saveHostConfiguration(configuration_, defaults_);
    checkSaved();
    if (terminalTurnedOff) terminals_->closeAll();
    if (isEnabled_) {
        stopEngine();
        startEngine();
    }
}

void HostModel::setIsEnabled(bool enabled) {
    if (!assign(isEnabled_, enabled, &HostModel::isEnabledChanged)) return;
    defaults_.set("serverEnabled", enabled);
    checkSaved();
    if (enabled)
        startEngine();
    else
        stopEngine();
}

void HostModel::setAgentsEnabled(bool enabled) {
    if (!assign(agentsEnabled_, enabled, &HostModel::agentsEnabledChanged)) return;
    defaults_.set("agentsEnabled", enabled);
    checkSaved();
    agentService_->setEnabled(enabled);
}

void HostModel::setAgentsOwnDisplay(bool wanted) {
    if (!assign(agentsOwnDisplay_, wanted, &HostModel::agentsOwnDisplayChanged)) return;
    defaults_.set("agentsOwnDisplay", wanted);
    checkSaved();
    // Switching it off gives the agents' display back ("agents set to use the main display").
    agentService_->display()->setWantsOwnDisplay(wanted);
}

void HostModel::setPairingAddress(const std::optional<std::string>& address) {
    if (address)
        defaults_.set("pairingAddress", *address);
    else
        defaults_.remove("pairingAddress");
    checkSaved();
    assign(pairingAddress_, address, &HostModel::pairingAddressChanged);
}

void HostModel::checkSaved() {
    const auto reason = defaults_.unsavedReason();
    if (reason) appendLog("could not save the settings: " + *reason);
    assign(unsavedSettings_, reason, &HostModel::unsavedSettingsChanged);
}

void HostModel::appendLog(const std::string& text) {
    log_.push_back({Uuid::random(), now(), text});
    Q_EMIT logChanged();
    if (log_.size() <= maximumLogLines) return;
    log_.erase(log_.begin(), log_.end() - std::ptrdiff_t(maximumLogLines));
    Q_EMIT logChanged();
}

void HostModel::clearLog() { assign(log_, {}, &HostModel::logChanged); }

void HostModel::refreshPermissionsAndAddresses() {
    if (refreshing_->exchange(true)) return;
    background_.post([isGranted = environment_.isGranted, network = network_, refreshing = refreshing_,
                      hop = mainHop()] {
        Permissions permissions;
        for (const Permission permission : allPermissions)
            permissions[permission] = isGranted && isGranted(permission);
        std::vector<NetworkAddress> addresses = network->currentAddresses();
        refreshing->store(false);
        hop([permissions = std::move(permissions), addresses = std::move(addresses)](HostModel& model) {
            model.assign(model.permissions_, permissions, &HostModel::permissionsChanged);
            model.assign(model.addresses_, addresses, &HostModel::addressesChanged);
        });
    });
}

bool HostModel::hasDisplayViewer() const {
    return std::any_of(viewers_.begin(), viewers_.end(),
                       [](const ViewerSnapshot& viewer) { return viewer.purpose == SessionPurpose::display; });
}

void HostModel::housekeep() {
    refreshPermissionsAndAddresses();
    if (pairingExpires_ && now() >= *pairingExpires_) withdrawPairingCode();
}

void HostModel::withdrawPairingCode() {
    assign(pairingCode_, {}, &HostModel::pairingCodeChanged);
    assign(pairingExpires_, {}, &HostModel::pairingExpiresChanged);
}

void HostModel::reloadPairedClients() {
    assign(pairedClients_, sortedClients(pairedClientStore_->clients()), &HostModel::pairedClientsChanged);
}

void HostModel::reloadAgents() { assign(agents_, sortedAgents(agentTokens_.agents()), &HostModel::agentsChanged); }

void HostModel::handleAgentEvent(const AgentEvent& event) {
    if (const auto* log = event.as<AgentEvent::Log>()) appendLog(log->text);
    if (const auto* sessions = event.as<AgentEvent::SessionsChanged>())
        assign(agentSessions_, sessions->sessions, &HostModel::agentSessionsChanged);
    if (event.as<AgentEvent::CredentialsChanged>()) reloadAgents();
}

} // namespace quillmoor
