// The whole host in one process: the host model on a Qt GUI application, on a private X server with a
// session bus of its own and a private bus standing in for the system bus, serving on a loopback port.
// The steps follow a person's day in order; each leaves the host as the next one expects it.

#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/network/LinuxNetworkInterfaces.hpp"
#include "platform/network/tests/support/PrivateBus.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/system/LoginItem.hpp"
#include "platform/system/UserDefaults.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

class HostEndToEnd : public ::testing::Test {
protected:
    HostEndToEnd() {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().c_str(), 1);
        ::setenv("DISPLAY", xServer.displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        defaults.set("host.port", port);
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
        environment.shellPath = "/bin/sh";
        environment.makeEngine = [this](const HostConfiguration& configuration) {
            return HostEngine::make(configuration, desktop,
                                    {.main = QtMainExecutor::make(),
                                     .clock = Clock::system(),
                                     .supportFolder = folder.path() / "support",
                                     .pairedClients = pairedClients,
                                     .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                     .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol")});
        };
        return environment;
    }

    TempFolder folder;
    PrivateXServer xServer;
    PrivateBus systemBus;
    std::uint16_t port = UdpSocket::freePort();
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<PairedClients> pairedClients =
        std::make_shared<PairedClients>("paired-clients", folder.path() / "support");
    AgentTokens agentTokens{folder.path() / "support"};
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(xServer.displayName());
};

TEST_F(HostEndToEnd, ADayOfTheHost) {
    int argc = 1;
    char name[] = "host_end_to_end_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    auto model = std::make_unique<HostModel>(environment());

    // 1. Launch: running, with the host key and the listening line first.
    ASSERT_EQ(model->status(), HostStatus::running());
    ASSERT_TRUE(model->fingerprint());
    EXPECT_EQ(model->fingerprint()->size(), 64u);
    EXPECT_EQ(model->fingerprint()->find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(processUntil([&] { return model->log().size() >= 2; }));
    EXPECT_EQ(model->log()[0].text, "host key " + HostIdentity::shortForm(*model->fingerprint()));
    EXPECT_EQ(model->log()[1].text, "listening on port " + std::to_string(port) + " over QUIC");
    EXPECT_TRUE(logHas(*model, "no clients are paired yet; pair one to connect"));
    EXPECT_FALSE(logHas(*model, "no Accessibility permission: input from clients will be ignored"));

    // 2. A pairing code: twelve symbols, the window's line, and a URL that carries port, code and key.
    model->newPairingCode();
    ASSERT_TRUE(model->pairingCode());
    EXPECT_TRUE(PairingCode::isWellFormed(*model->pairingCode()));
    EXPECT_EQ(model->pairingCode()->size(), PairingCode::length);
    ASSERT_TRUE(processUntil([&] { return logHas(*model, "pairing window open for 3 minutes"); }));
    const std::string url = model->pairingURL().value_or("");
    EXPECT_NE(url.find("&port=" + std::to_string(port) + "&"), std::string::npos) << url;
    EXPECT_NE(url.find("&code=" + *model->pairingCode() + "&"), std::string::npos) << url;
    EXPECT_NE(url.find("&fp=" + *model->fingerprint()), std::string::npos) << url;

    // 15. A settings change gives a fresh engine on the same port.
    const auto before = model->engine();
    HostConfiguration changed = model->configuration();
    changed.fps = 30;
    model->setConfiguration(changed);
    ASSERT_EQ(model->status(), HostStatus::running());
    EXPECT_NE(model->engine(), before);
    EXPECT_EQ(model->engine()->configuration().port, port);
    ASSERT_TRUE(processUntil([&] {
        return std::count_if(model->log().begin(), model->log().end(), [&](const LogLine& line) {
                   return line.text == "listening on port " + std::to_string(port) + " over QUIC";
               }) == 2;
    }));

    // 16. Quitting: the agent socket is gone, no shell is left, and the engine's last word is "stopped".
    const auto socket = folder.path() / "agent.sock";
    ASSERT_TRUE(std::filesystem::exists(socket));
    model->prepareToQuit();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(model->terminals()->count(), 0u);
    ASSERT_TRUE(processUntil([&] { return !model->log().empty() && model->log().back().text == "stopped"; }));
}

} // namespace
} // namespace quillmoor::testing
