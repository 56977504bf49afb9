#pragma once

// The whole host in one process: the host model on a Qt GUI application, on a private X server, with a private
// bus standing in for the system bus (logind on it announces sleep and wake), serving on a loopback port. The
// devices are the protocol library's own client side with keys in temporary folders. The test thread is the
// application's main thread, so every wait here keeps its event loop turning.

#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "testing/TestDevice.hpp"
#include "testing/core/TestShell.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"
#include "platform/network/LinuxNetworkInterfaces.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "platform/system/LoginItem.hpp"
#include "platform/system/UserDefaults.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"
#include "testing/TestFolder.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

namespace quillmoor::testing {

class HostEndToEnd : public ::testing::Test {
protected:
    static constexpr int screenWidth = 640;
    static constexpr int screenHeight = 480;
    inline static const std::string deviceName = "Anna’s iPad";
    inline static const std::string computerName = "Anna’s Mac";

    /// One X server and one application per test program: Qt connects to the display once.
    /// The system bus too: its address is set before the application's threads start, each test bringing its own
    /// logind onto it.
    static void SetUpTestSuite() {
        xServer = new PrivateXServer(PrivateXServer::Kind::xvfb, screenWidth, screenHeight);
        systemBus = new PrivateBus;
        ::setenv("DISPLAY", xServer->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
        static int argc = 1;
        static char name[] = "host_end_to_end_tests";
        static char* argv[] = {name, nullptr};
        guiApplication = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete guiApplication;
        guiApplication = nullptr;
        delete systemBus;
        systemBus = nullptr;
        delete xServer;
        xServer = nullptr;
    }

    HostEndToEnd() {
        defaults.set("host.port", port);
        // The only display is the X server's own; capture it rather than one the helper would add.
        defaults.set("host.useVirtualDisplay", false);
        defaults.set("host.allowTerminal", true);
        defaults.set("host.fps", 20);
        std::filesystem::create_directories(home);
    }
    HostModel::Environment environment() {
        HostModel::Environment environment;
        environment.defaults = &defaults;
        environment.pairedClients = pairedClients;
        environment.agentTokens = &agentTokens;
        environment.network = std::make_shared<HostNetwork>(std::make_shared<LinuxNetworkInterfaces>());
        environment.loginItem = std::make_shared<LoginItem>("vantory-server", "Vantory Server", "/usr/bin/true",
                                                            folder.path() / "autostart");
        environment.agents.socketPath = (folder.path() / "agent.sock").string();
        environment.agents.makeToolbox = [](AgentToolboxHooks) { return std::make_shared<IdleToolbox>(); };
        environment.shellPath = testShell.path().string();
        environment.makeEngine = [this](const HostConfiguration& configuration,
                                        std::shared_ptr<AgentDisplayControl> agentDisplay) {
            return HostEngine::make(configuration, desktop,
                                    {.main = QtMainExecutor::make(),
                                     .clock = Clock::system(),
                                     .supportFolder = folder.path() / "support",
                                     .pairedClients = pairedClients,
                                     .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                     .captureControl = HostEngineEnvironment::captureControlOfThisProcess(),
                                     .clipboard = std::make_shared<X11Pasteboard>(QGuiApplication::clipboard()),
                                     .homeFolder = home,
                                     .hostName = [] { return std::optional<std::string>(computerName); },
                                     .agentDisplay = std::move(agentDisplay)});
        };
        return environment;
    }

    /// Starts the host as the program does and waits until it listens.
    void launch() {
        model = std::make_unique<HostModel>(environment());
        ASSERT_EQ(model->status(), HostStatus::running());
        ASSERT_TRUE(processUntil([&] { return logHas(*model, listeningLine()); }));
        ASSERT_TRUE(logind.awaitSleepListeners(1)) << "the engine watches for sleep";
    }
    std::string listeningLine() const { return "listening on port " + std::to_string(port) + " over QUIC"; }

    /// How a person types the code they read off the screen: lower case, in groups of four with spaces.
    static std::string typedByAPerson(const std::string& code) {
        std::string typed;
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (i > 0 && i % 4 == 0) typed += ' ';
            typed += char(std::tolower(static_cast<unsigned char>(code[i])));
        }
        return typed;
    }

    /// A device named `name` connecting for `purpose`: pairing with `code`, or resuming without one.
    std::shared_ptr<TestDevice> connect(DeviceKeys& keys, SessionPurpose purpose,
                                        std::optional<std::string> code = std::nullopt,
                                        TestDevice::Client client = {}, const std::string& name = deviceName) {
        return TestDevice::connect(port, keys, purpose, TestDevice::answering(keys, name, purpose, std::move(code)),
                                   std::move(client));
    }
    /// Opens a pairing window on the host and pairs the person's device with the code shown.
    std::shared_ptr<TestDevice> pair(SessionPurpose purpose, TestDevice::Client client = {}) {
        model->newPairingCode();
        if (!model->pairingCode()) throw std::runtime_error("no pairing code");
        return connect(keys, purpose, typedByAPerson(*model->pairingCode()), std::move(client));
    }
    /// The host's verdict, waited for with the main thread serving.
    static std::optional<AuthResult> verdict(TestDevice& device) {
        if (!processUntil([&] { return device.result().has_value() || device.hasEnded(); })) return std::nullopt;
        return device.result();
    }
    /// The person's paired device, resumed for `purpose` and admitted.
    std::shared_ptr<TestDevice> resume(SessionPurpose purpose, TestDevice::Client client = {}) {
        auto device = connect(keys, purpose, std::nullopt, std::move(client));
        const auto result = verdict(*device);
        if (!result || !result->accepted) throw std::runtime_error("the resume was refused");
        return device;
    }
    /// The first message of `type` the device has been sent, once it has come.
    [[nodiscard]] static std::optional<Message> awaitMessage(TestDevice& device, MessageType type) {
        if (!processUntil([&] { return !device.messages(type).empty(); })) return std::nullopt;
        return device.messages(type).front();
    }
    static Message hello(FeatureSet features) {
        return Message(MessageType::hello, ClientHello(1, deviceName, "iPadOS", {VideoProfile::universal()},
                                                       screenWidth, screenHeight, std::move(features))
                                               .encoded());
    }
    /// Waits for the line and says whether it came.
    [[nodiscard]] bool awaitLine(const std::string& text) const {
        return processUntil([&] { return logHas(*model, text); });
    }
    std::size_t lineCount(const std::string& text) const {
        return std::size_t(std::count_if(model->log().begin(), model->log().end(),
                                         [&](const LogLine& line) { return line.text == text; }));
    }
    /// Paints the root window, which shows wherever no window covers it.
    static void paintRoot(const std::string& colour) {
        if (runCommand("xsetroot -solid '" + colour + "'").status != 0) throw std::runtime_error("xsetroot failed");
    }

    inline static PrivateXServer* xServer = nullptr;
    inline static QGuiApplication* guiApplication = nullptr;
    inline static PrivateBus* systemBus = nullptr;

    TempFolder folder;
    std::filesystem::path home = folder.path() / "home";
    /// The terminal service's shells, in a home of the test's own.
    TestShell testShell;
    FakeLogind logind{systemBus->address()};
    std::uint16_t port = UdpSocket::freePort();
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<PairedClients> pairedClients =
        std::make_shared<PairedClients>("paired-clients", folder.path() / "support");
    AgentTokens agentTokens{folder.path() / "support"};
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(xServer->displayName());
    /// The person's device.
    DeviceKeys keys;
    std::unique_ptr<HostModel> model;
};

/// The value of `future` once it is there, the main thread serving meanwhile; throws when it never comes.
template <class T>
T settled(std::future<T>& future) {
    if (!processUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      std::chrono::seconds(120)))
        throw std::runtime_error("the host never answered");
    return future.get();
}

} // namespace quillmoor::testing
