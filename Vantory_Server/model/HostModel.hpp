#pragma once

#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/AgentSessionSnapshot.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEvent.hpp"
#include "Vantory_Server/engine/NetworkAddress.hpp"
#include "Vantory_Server/engine/Permission.hpp"
#include "Vantory_Server/engine/StatsSample.hpp"
#include "Vantory_Server/engine/ViewerSnapshot.hpp"
#include "Vantory_Server/model/HostStatus.hpp"
#include "Vantory_Server/model/LogLine.hpp"
#include "core/agents/AgentCredential.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/TimerHandle.hpp"
#include "protocol/pairing/PairedClient.hpp"
#include "protocol/wire/Date.hpp"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class AgentTokens;
class HostEngine;
class HostNetwork;
class LoginItem;
class PairedClients;
class QtMainExecutor;
class TerminalService;
class UserDefaults;

/// The one observable object behind every window: the server's state, the lists the windows show, the
/// settings, the pairing code and the activity log, and the actions the windows call. It owns the agent service
/// and the terminal service for the life of the process and an engine while the server is on.
///
/// It lives on the main thread; every property has its own change signal, and assigning a value equal to the
/// current one signals nothing (except `engine`, whose assignment always signals). Everything that may wait on
/// the system bus, the X server or a slow file runs on a queue of its own and lands here by a main-thread hop.
class HostModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillmoor::HostStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(std::vector<quillmoor::ViewerSnapshot> viewers READ viewers NOTIFY viewersChanged)
    Q_PROPERTY(std::vector<quillmoor::PairedClient> pairedClients READ pairedClients NOTIFY pairedClientsChanged)
    Q_PROPERTY(quillmoor::HostModel::Platforms platforms READ platforms NOTIFY platformsChanged)
    Q_PROPERTY(std::optional<std::string> pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(std::optional<quillmoor::Date> pairingExpires READ pairingExpires NOTIFY pairingExpiresChanged)
    Q_PROPERTY(std::optional<std::string> fingerprint READ fingerprint NOTIFY fingerprintChanged)
    Q_PROPERTY(std::optional<std::string> displaySummary READ displaySummary NOTIFY displaySummaryChanged)
    Q_PROPERTY(quillmoor::StatsSample stats READ stats NOTIFY statsChanged)
    Q_PROPERTY(std::vector<quillmoor::LogLine> log READ log NOTIFY logChanged)
    Q_PROPERTY(quillmoor::HostModel::Permissions permissions READ permissions NOTIFY permissionsChanged)
    Q_PROPERTY(std::vector<quillmoor::AgentCredential> agents READ agents NOTIFY agentsChanged)
    Q_PROPERTY(std::vector<quillmoor::AgentSessionSnapshot> agentSessions READ agentSessions NOTIFY agentSessionsChanged)
    Q_PROPERTY(std::vector<quillmoor::NetworkAddress> addresses READ addresses NOTIFY addressesChanged)
    Q_PROPERTY(std::optional<std::string> pairingAddress READ pairingAddress WRITE setPairingAddress
                   NOTIFY pairingAddressChanged)
    Q_PROPERTY(std::optional<std::string> unsavedSettings READ unsavedSettings NOTIFY unsavedSettingsChanged)
    Q_PROPERTY(std::string hostName READ hostName NOTIFY hostNameChanged)
    Q_PROPERTY(std::string computerName READ computerName NOTIFY computerNameChanged)
    Q_PROPERTY(quillmoor::HostConfiguration configuration READ configuration WRITE setConfiguration
                   NOTIFY configurationChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool agentsEnabled READ agentsEnabled WRITE setAgentsEnabled NOTIFY agentsEnabledChanged)
    Q_PROPERTY(bool agentsOwnDisplay READ agentsOwnDisplay WRITE setAgentsOwnDisplay NOTIFY agentsOwnDisplayChanged)
    Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY openAtLoginChanged)
    Q_PROPERTY(std::shared_ptr<quillmoor::HostEngine> engine READ engine NOTIFY engineChanged)
    Q_PROPERTY(std::shared_ptr<quillmoor::AgentService> agentService READ agentService CONSTANT)
    Q_PROPERTY(std::shared_ptr<quillmoor::TerminalService> terminals READ terminals CONSTANT)
    Q_PROPERTY(quillmoor::TimerHandle housekeeping READ housekeeping NOTIFY housekeepingChanged)
    Q_PROPERTY(QMetaObject::Connection activationObserver READ activationObserver NOTIFY activationObserverChanged)

public:
    using Status = HostStatus;
    /// Platform names keyed by a paired device's short id.
    using Platforms = std::map<std::string, std::string>;
    using Permissions = std::map<Permission, bool>;
    /// Calls its argument on the main thread each time the application becomes active; returns the connection.
    using ActivationObserver = std::function<QMetaObject::Connection(std::function<void()>)>;

    static constexpr std::size_t maximumLogLines = 500;
    static constexpr Clock::Duration housekeepingInterval = std::chrono::seconds(2);
    static constexpr std::chrono::seconds pairingCodeLifetime{180};
    static constexpr Clock::Duration detachedShellLifetime = std::chrono::seconds(600);

    /// What the model is built on. The program takes the defaults; tests hand in private stores, folders,
    /// buses and a clock of their own.
    struct Environment {
        /// The user's settings; the process-wide store when null.
        UserDefaults* defaults = nullptr;
        /// Now, the housekeeping interval, the pairing code's lifetime and every delay of the owned services.
        std::shared_ptr<Clock> clock = Clock::system();
        /// The shared paired-device store when null.
        std::shared_ptr<PairedClients> pairedClients;
        /// The shared agent credential store when null.
        AgentTokens* agentTokens = nullptr;
        /// Addresses and the local host name; the machine's own when null.
        std::shared_ptr<HostNetwork> network;
        /// Whether a permission is granted now; asked off the main thread. None is granted when unset.
        std::function<bool(Permission)> isGranted;
        /// The computer's own name, asked off the main thread; the system's when unset.
        std::function<std::optional<std::string>()> computerName;
        /// The program's entry among those started at login; "vantory-server" in the autostart folder when
        /// null.
        std::shared_ptr<LoginItem> loginItem;
        /// The agent service's socket, toolbox and display; its credential store is `agentTokens`.
        AgentService::Environment agents;
        /// Runs instead of the user's login shell; the login shell when none.
        std::optional<std::string> shellPath;
        /// Wires `activationObserver`; nothing observes activation when unset.
        ActivationObserver observeActivation;
        /// Makes each new engine from the configuration, for the agents' display the viewers may watch. The
        /// program's builds on the real desktop.
        std::function<std::shared_ptr<HostEngine>(const HostConfiguration&, std::shared_ptr<AgentDisplayControl>)>
            makeEngine;
    };

    /// Builds the model and starts everything. Call on the main thread, with its event loop's application made.
    explicit HostModel(Environment environment, QObject* parent = nullptr);
    ~HostModel() override;

    // Observable state.
    const Status& status() const { return status_; }
    const std::vector<ViewerSnapshot>& viewers() const { return viewers_; }
    const std::vector<PairedClient>& pairedClients() const { return pairedClients_; }
    const Platforms& platforms() const { return platforms_; }
    const std::optional<std::string>& pairingCode() const { return pairingCode_; }
    const std::optional<Date>& pairingExpires() const { return pairingExpires_; }
    const std::optional<std::string>& fingerprint() const { return fingerprint_; }
    const std::optional<std::string>& displaySummary() const { return displaySummary_; }
    const StatsSample& stats() const { return stats_; }
    const std::vector<LogLine>& log() const { return log_; }
    const Permissions& permissions() const { return permissions_; }
    const std::vector<AgentCredential>& agents() const { return agents_; }
    const std::vector<AgentSessionSnapshot>& agentSessions() const { return agentSessions_; }
    const std::vector<NetworkAddress>& addresses() const { return addresses_; }
    const std::optional<std::string>& pairingAddress() const { return pairingAddress_; }
    /// Why the settings changed in this session could not all be saved; none while they are saved. The
    /// settings apply all the same and are kept in memory until the program quits.
    const std::optional<std::string>& unsavedSettings() const { return unsavedSettings_; }
    const std::string& hostName() const { return hostName_; }
    const std::string& computerName() const { return computerName_; }
    const HostConfiguration& configuration() const { return configuration_; }
    bool isEnabled() const { return isEnabled_; }
    bool agentsEnabled() const { return agentsEnabled_; }
    bool agentsOwnDisplay() const { return agentsOwnDisplay_; }
    bool openAtLogin() const { return openAtLogin_; }
    const std::shared_ptr<HostEngine>& engine() const { return engine_; }
    const std::shared_ptr<AgentService>& agentService() const { return agentService_; }
    const std::shared_ptr<TerminalService>& terminals() const { return terminals_; }
    const TimerHandle& housekeeping() const { return housekeeping_; }
    const QMetaObject::Connection& activationObserver() const { return activationObserver_; }

    // Settings the windows assign.
    /// Saves the configuration and, while the server is on, restarts the engine with it.
    void setConfiguration(const HostConfiguration& configuration);
    void setIsEnabled(bool enabled);
    void setAgentsEnabled(bool enabled);
    void setAgentsOwnDisplay(bool wanted);
    /// Registers or unregisters the login item; a failure is logged and the toggle follows the system.
    void setOpenAtLogin(bool enabled);
    /// Stored on every assignment, even an equal one; none removes the stored choice.
    void setPairingAddress(const std::optional<std::string>& address);

    // The activity log.
    void appendLog(const std::string& text);
    void clearLog();

    /// Asks anew which permissions are granted and which addresses the computer has, off the main thread; the
    /// answers land here a moment later.
    void refreshPermissionsAndAddresses();
    bool hasDisplayViewer() const;

    // Pairing.
    /// Switches the server on when it is off and opens a pairing window of three minutes.
    void newPairingCode();
    /// The saved address while the computer has it, else its first address.
    std::optional<std::string> effectivePairingAddress() const;
    /// What the pairing QR code carries; none while there is no pairing code.
    std::optional<std::string> pairingURL() const;

    // Devices.
    std::optional<std::string> platformOfClient(const PairedClient& client) const;
    /// The device's display session when it has one, else its first session.
    std::optional<ViewerSnapshot> viewerOfClient(const Bytes& clientID) const;
    void rememberPlatforms(const std::vector<ViewerSnapshot>& sessions);
    /// Ends the session; a terminal session's kept shell ends too, even with the server off.
    void endSession(const ViewerSnapshot& session);
    /// Forgets the device, ends its shell and its sessions.
    void removePairedClient(const PairedClient& client);

    // Agents.
    /// Issues a credential under the trimmed name ("Agent" when nothing is left) and returns its token, which
    /// the model does not keep. Throws `AgentTokensError` when the credential cannot be stored.
    std::string addAgent(const std::string& name);
    void removeAgent(const AgentCredential& credential);

    /// Stops everything the model runs, in order, before the process ends; every line said on the way is in the
    /// log when it returns.
    void prepareToQuit();

Q_SIGNALS:
    void statusChanged();
    void viewersChanged();
    void pairedClientsChanged();
    void platformsChanged();
    void pairingCodeChanged();
    void pairingExpiresChanged();
    void fingerprintChanged();
    void displaySummaryChanged();
    void statsChanged();
    void logChanged();
    void permissionsChanged();
    void agentsChanged();
    void agentSessionsChanged();
    void addressesChanged();
    void pairingAddressChanged();
    void unsavedSettingsChanged();
    void hostNameChanged();
    void computerNameChanged();
    void configurationChanged();
    void isEnabledChanged();
    void agentsEnabledChanged();
    void agentsOwnDisplayChanged();
    void openAtLoginChanged();
    void engineChanged();
    void housekeepingChanged();
    void activationObserverChanged();

private:
    /// Tests of the windows put the model in the states they draw.
    friend struct HostModelTestAccess;

    // Start-up.
    void loadUserDefaults();
    void makeAgentService(AgentService::Environment agents);
    void lookUpNames();
    void startHousekeeping();
    void observeActivation();
    /// Withdraws an expired pairing code and refreshes permissions and addresses; every two seconds.
    void housekeep();

    // State changes.
    /// Stores `value` and signals `changed`, unless it equals what is there; true when it changed.
    template <class T>
    bool assign(T& field, T value, void (HostModel::*changed)()) {
        if (field == value) return false;
        field = std::move(value);
        Q_EMIT(this->*changed)();
        return true;
    }
    void withdrawPairingCode();
    void reloadPairedClients();
    void reloadAgents();
    void writePlatforms();
    /// After every write of the settings: a write that failed is said in the log and to the windows.
    void checkSaved();
    void handleAgentEvent(const AgentEvent& event);

    /// Runs its argument with the model on the main thread, unless the model is gone by then. Made on the main
    /// thread; callable from any.
    using MainHop = std::function<void(std::function<void(HostModel&)>)>;
    MainHop mainHop();
    Date now() const;

    // The engine.
    void startEngine();
    /// Wires a new engine to the model; its events count while `generation` is the current one.
    void hookUp(HostEngine& engine, std::uint64_t generation);
    void stopEngine();
    /// Always signals, even when the engine stays absent.
    void setEngine(std::shared_ptr<HostEngine> engine);
    /// Applies an event of the engine of `generation`; a stopped engine's late news of its state is dropped.
    void handleEngineEvent(std::uint64_t generation, const HostEvent& event);
    void apply(const HostEvent::Log& log);
    void apply(const HostEvent::Listening& listening);
    void apply(const HostEvent::Failed& failed);
    void apply(const HostEvent::ViewersChanged& changed);
    void apply(const HostEvent::Stats& stats);
    void apply(const HostEvent::DisplayChanged& changed);
    void apply(const HostEvent::Stopped& stopped);
    void apply(const HostEvent::PairedClientsChanged& changed);

    Environment environment_;
    UserDefaults& defaults_;
    std::shared_ptr<QtMainExecutor> main_;
    SerialQueue background_{"com.veltar.quillmoor.model"};
    std::shared_ptr<HostNetwork> network_;
    std::shared_ptr<PairedClients> pairedClientStore_;
    AgentTokens& agentTokens_;
    std::shared_ptr<LoginItem> loginItem_;
    // A refresh still on its way is not asked for again.
    std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);

    Status status_;
    std::vector<ViewerSnapshot> viewers_;
    std::vector<PairedClient> pairedClients_;
    Platforms platforms_;
    std::optional<std::string> pairingCode_;
    std::optional<Date> pairingExpires_;
    std::optional<std::string> fingerprint_;
    std::optional<std::string> displaySummary_;
    StatsSample stats_;
    std::vector<LogLine> log_;
    Permissions permissions_;
    std::vector<AgentCredential> agents_;
    std::vector<AgentSessionSnapshot> agentSessions_;
    std::vector<NetworkAddress> addresses_;
    std::optional<std::string> pairingAddress_;
    std::optional<std::string> unsavedSettings_;
    std::string hostName_;
    std::string computerName_;
    HostConfiguration configuration_;
    bool isEnabled_ = true;
    bool agentsEnabled_ = false;
    bool agentsOwnDisplay_ = true;
    bool openAtLogin_ = false;
    std::shared_ptr<HostEngine> engine_;
    // Every engine made gets the next number; the running one's is current, none (0) while none runs.
    std::uint64_t engineGeneration_ = 0;
    std::uint64_t currentGeneration_ = 0;
    std::shared_ptr<AgentService> agentService_;
    std::shared_ptr<TerminalService> terminals_;
    TimerHandle housekeeping_;
    QMetaObject::Connection activationObserver_;
    std::uint64_t storeNotices_ = 0;
};

} // namespace quillmoor
