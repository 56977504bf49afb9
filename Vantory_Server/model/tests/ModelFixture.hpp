#pragma once

// A host model on private stores: settings, paired devices, agent credentials, the agent socket and the
// autostart folder all live in a temporary folder; the network is scripted; time is a manual clock, so the
// housekeeping ticks when a test moves it. Runs under one QCoreApplication for the whole test program.

#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "testing/UdpSocket.hpp"
#include "testing/core/TestShell.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "platform/network/NetworkInterfaces.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/system/LoginItem.hpp"
#include "platform/system/UserDefaults.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/FakeDesktop.hpp"
#include "testing/qt/QtEvents.hpp"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmoor::testing {

/// The one application object of the test program: the one it made itself (a program testing windows needs a
/// whole application), else one made here on first use.
inline QCoreApplication& application() {
    if (QCoreApplication* made = QCoreApplication::instance()) return *made;
    static int argc = 1;
    static char name[] = "model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

/// Whether some line of the model's log reads `text`.
inline bool logHas(const HostModel& model, const std::string& text) {
    return std::any_of(model.log().begin(), model.log().end(), [&](const LogLine& line) { return line.text == text; });
}

/// Interfaces as the test sets them; thread-safe, since the model asks off its main thread.
class ScriptedInterfaces final : public NetworkInterfaces {
public:
    void setAddresses(std::vector<InterfaceAddress> entries) {
        std::lock_guard guard(lock_);
        entries_ = std::move(entries);
    }
    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::map<std::string, InterfaceKind> interfaceKinds() override { return {{"en0", InterfaceKind::wired}}; }
    std::optional<std::string> multicastDnsHostName() override { return "desk.local"; }
    std::string hostName() override { return "desk"; }

    static InterfaceAddress ipv4(std::string interface, std::string address) {
        return {std::move(interface), InterfaceAddress::Family::ipv4, true, true, false, std::move(address)};
    }

private:
    std::mutex lock_;
    std::vector<InterfaceAddress> entries_;
};

class IdleToolbox final : public AgentToolbox {
public:
    ScreenSpace screenSpace() override { return ScreenSpace{1280, 800}; }
    void perform(const AgentAction&, std::stop_token, PerformDone done) override { done(std::nullopt, nullptr); }
    void screenshot(ScreenshotDone done) override { done(AgentScreenshot{{}, {1280, 800}}, nullptr); }
};

class ModelFixture : public ::testing::Test {
protected:
    ModelFixture() {
        application();
        // No logind here: the engines' sleep and wake source finds no bus instead of the machine's.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
        defaults.set("host.port", port);
    }

    /// The environment of a model on this fixture's folder; a test may change it before `start`.
    HostModel::Environment environment() {
        HostModel::Environment environment;
        environment.defaults = &defaults;
        environment.clock = clock;
        environment.pairedClients = pairedClients;
        environment.agentTokens = &agentTokens;
        environment.network = std::make_shared<HostNetwork>(interfaces);
        environment.isGranted = [](Permission permission) { return permission != Permission::fullDiskAccess; };
        environment.computerName = [] { return std::optional<std::string>("Anna’s Mac"); };
        environment.loginItem = loginItem;
        environment.agents.socketPath = (folder.path() / "agent.sock").string();
        environment.agents.makeToolbox = [](AgentToolboxHooks) { return std::make_shared<IdleToolbox>(); };
        environment.shellPath = testShell.path().string();
        environment.makeEngine = [this](const HostConfiguration& configuration,
                                        std::shared_ptr<AgentDisplayControl> agentDisplay) {
            return HostEngine::make(configuration, desktop,
                                    {.main = QtMainExecutor::make(clock),
                                     .clock = clock,
                                     .supportFolder = folder.path() / "support",
                                     .pairedClients = pairedClients,
                                     .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                     .captureControl = HostEngineEnvironment::captureControlOfThisProcess(),
                                     .agentDisplay = std::move(agentDisplay)});
        };
        return environment;
    }

    ~ModelFixture() override {
        model.reset();
        // A service's last task may outlive its model for a moment; the folder goes once every service has.
        EXPECT_TRUE(processUntil([&] {
            return std::all_of(services_.begin(), services_.end(), [](const auto& s) { return s.expired(); });
        }));
    }

    /// A model of its own on the same stores, beside the fixture's.
    std::unique_ptr<HostModel> another() {
        auto made = std::make_unique<HostModel>(environment());
        services_.push_back(made->agentService());
        return made;
    }

    /// Makes the model and waits for its first look-ups (names, permissions, addresses) to land.
    HostModel& start(HostModel::Environment environment) {
        model = std::make_unique<HostModel>(std::move(environment));
        services_.push_back(model->agentService());
        EXPECT_TRUE(processUntil([&] { return model->computerName() == "Anna’s Mac" && !model->permissions().empty(); }));
        return *model;
    }
    HostModel& start() { return start(environment()); }

    /// Moves the clock by `by` and lets the main-thread work it caused run.
    void advance(std::chrono::seconds by) {
        clock->advance(by);
        QCoreApplication::processEvents();
    }

    TempFolder folder;
    /// The terminal service's shells, in a home of the test's own.
    TestShell testShell;
    std::uint16_t port = UdpSocket::freePort();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<PairedClients> pairedClients =
        std::make_shared<PairedClients>("paired-clients", folder.path() / "support", clock);
    AgentTokens agentTokens{folder.path() / "support"};
    std::shared_ptr<ScriptedInterfaces> interfaces = std::make_shared<ScriptedInterfaces>();
    std::shared_ptr<LoginItem> loginItem = std::make_shared<LoginItem>(
        "vantory-server", "Vantory Server", "/opt/Vantory Server/vantory-server", folder.path() / "autostart");
    std::unique_ptr<HostModel> model;

private:
    std::vector<std::weak_ptr<AgentService>> services_;
};

} // namespace quillmoor::testing
