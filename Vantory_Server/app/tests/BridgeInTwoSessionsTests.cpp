// Two desktop sessions of one user, each with a display and a session bus of its own, a copy of the program in
// the first and the agents' bridge in the second: the bridge goes to the copy that serves its own session, as the
// program's own one-copy-per-session rule decides, and when the server it starts cannot run it says why.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "core/agents/AgentTokens.hpp"
#include "testing/UdpSocket.hpp"
#include "testing/bridge/BridgeProcess.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using quillmoor::testing::BridgeProcess;
using quillmoor::testing::patiently;
using quillmoor::testing::PrivateXServer;
using quillmoor::testing::Program;
using quillmoor::testing::said;

class BridgeInTwoSessions : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        if (HasFatalFailure()) return;
        writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": false)");
        secondDisplay_ = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xvfb, 1280, 800);
        secondBus_ = testing::startSessionBus(*secondDisplay_, folder_ / "run2");
        ASSERT_FALSE(secondBus_.address.empty()) << "no session bus for the second session";
        // The second session's copy serves devices on a port of its own and keeps its files apart.
        std::filesystem::create_directories(folder_ / "config2" / "Quillmoor");
        std::ofstream(folder_ / "config2" / "Quillmoor" / "defaults.json")
            << R"({"host.port": )" << testing::UdpSocket::freePort()
            << R"(, "agentsEnabled": true, "agentsOwnDisplay": false})";
    }

    /// Where a program started in the second session lives, with its support files in `data`.
    std::map<std::string, std::string> secondSession(const std::string& data) const {
        return {{"DISPLAY", secondDisplay_->displayName()},
                {"DBUS_SESSION_BUS_ADDRESS", secondBus_.address},
                {"XDG_RUNTIME_DIR", (folder_ / "run2").string()},
                {"XDG_DATA_HOME", (folder_ / data).string()},
                {"XDG_CONFIG_HOME", (folder_ / "config2").string()}};
    }

    /// The bridge in the second session, for a token issued in `data`; the socket it looks for by default is
    /// one that nobody serves, so it starts the server beside it.
    std::map<std::string, std::string> bridgeEnvironment(const std::string& data) const {
        auto environment = this->environment();
        for (const auto& [name, value] : secondSession("unserved")) environment[name] = value;
        environment["QUILLMOOR_AGENT_TOKEN"] = AgentTokens(folder_ / data / "Quillmoor").issue("test agent").token;
        return environment;
    }

    std::filesystem::path socketIn(const std::string& data) const { return folder_ / data / "Quillmoor" / "agent.sock"; }

    static void quit(testing::ServerProcess& server) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.waitForExit(), 0);
    }

    std::unique_ptr<PrivateXServer> secondDisplay_;
    testing::SessionBus secondBus_;
};

// The first session's copy started first, so it comes first in the process list; the second session's copy does
// not listen where the bridge looks, so the bridge starts a server, which gives way to the copy of its session.
TEST_F(BridgeInTwoSessions, TheBridgeReachesTheCopyOfItsOwnSession) {
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);
    auto second = launch(secondSession("data2"));
    ASSERT_TRUE(patiently([&] { return std::filesystem::exists(socketIn("data2")); })) << said(*second);

    {
        BridgeProcess bridge(program("quillmoor-mcp"), bridgeEnvironment("data2"));
        bridge.writeInput(testing::mcpInitialize(1));
        const auto answer = bridge.readOutputLine(60s);
        EXPECT_TRUE(answer && answer->find(R"("id":1)") != std::string::npos) << answer.value_or("no answer");
        bridge.closeInput();
        const auto result = bridge.finish(60s);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
    auto servers = runningServers();
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<pid_t>{first->pid(), second->pid()})) << "the copy the bridge started gave way";
    EXPECT_TRUE(second->waitForLine("agent \"test agent\" connected", 60s)) << said(*second);

    quit(*second);
    quit(*first);
}

// The server the bridge starts has no display to work on; a copy runs in the other session, which is not the
// bridge's to go to.
TEST_F(BridgeInTwoSessions, AServerThatCannotRunIsReportedWithWhatItSaid) {
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);

    auto environment = bridgeEnvironment("unserved");
    environment.erase("DISPLAY");
    BridgeProcess bridge(program("quillmoor-mcp"), environment);
    const auto result = bridge.finish(60s);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError,
              "quillmoor-mcp: Vantory Server stopped before it listened for agents (no socket at " +
                  socketIn("unserved").string() +
                  "). It said: vantory-server: cannot start: no X display to work on (DISPLAY is not set)\n");
    EXPECT_EQ(runningServers(), std::vector<pid_t>{first->pid()});

    quit(*first);
}

} // namespace
} // namespace quillmoor
