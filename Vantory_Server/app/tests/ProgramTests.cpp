// The program as people and service managers run it: on a private X server with a session bus of its own,
// started twice, told to quit by signals.

#include "Vantory_Server/app/tests/ServerProcess.hpp"
#include "core/agents/AgentTokens.hpp"
#include "quillmoor_mcp/tests/BridgeProcess.hpp"
#include "testing/ChildProcess.hpp"
#include "Vantory_Server/tests/support/UdpSocket.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <regex>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using quillmoor::testing::BridgeProcess;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::PrivateXServer;
using quillmoor::testing::ServerProcess;

const std::filesystem::path programFolder = std::filesystem::path(QUILLMOOR_SERVER_PATH).parent_path();

// What the program said, for a failure's message.
std::string said(ServerProcess& server) {
    server.waitForLine("\n", 1s);
    std::string text;
    for (const auto& line : server.lines()) text += line + "\n";
    return text;
}

// What a command printed on standard output.
std::string output(const std::string& command) { return testing::runCommand(command).output; }

// The program's start and end take their time on a loaded machine.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 120s) {
    return testing::eventually(condition, limit);
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qprogram.XXXXXX";
        folder_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(folder_ / "run");
        ::chmod((folder_ / "run").c_str(), 0700);
        display_ = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xvfb, 1280, 800);
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        const auto address = bus_->readLine(std::chrono::steady_clock::now() + 30s);
        ASSERT_TRUE(address) << "no session bus";
        busAddress_ = *address;
        mark_ = std::to_string(std::random_device()());
        install();
        writeSettings({});
    }

    // The user's settings file; every test serves devices on a port of its own.
    void writeSettings(const std::string& more) {
        std::filesystem::create_directories(folder_ / "config" / "Quillmoor");
        std::ofstream(folder_ / "config" / "Quillmoor" / "defaults.json")
            << R"({"host.port": )" << port_ << more << "}";
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    // One user's copies of one executable are one program to the hand-off, so tests that run side by side
    // each install the programs in a folder of their own (as hard links where the file system allows).
    void install() {
        std::filesystem::create_directories(folder_ / "bin");
        for (const char* name : {"vantory-server", "quillmoor-displayd", "quillmoor-mcp"}) {
            std::error_code error;
            std::filesystem::create_hard_link(programFolder / name, folder_ / "bin" / name, error);
            if (error) std::filesystem::copy_file(programFolder / name, folder_ / "bin" / name);
        }
    }

    std::string program(const std::string& name) const { return (folder_ / "bin" / name).string(); }

    // Everything the program reads of its surroundings is private to this test; the mark is inherited by
    // whatever the program starts, so that the test can find such processes later.
    std::map<std::string, std::string> environment() const {
        return {
            {"DISPLAY", display_->displayName()}, {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"XDG_DATA_HOME", folder_ / "data"},  {"XDG_CONFIG_HOME", folder_ / "config"},
            {"XDG_RUNTIME_DIR", folder_ / "run"}, {"QT_QPA_PLATFORM", "xcb"},
            {"HOME", folder_},                    {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"QUILLMOOR_TEST_MARK", mark_},
        };
    }

    std::unique_ptr<ServerProcess> launch(std::map<std::string, std::string> extra = {}) {
        auto environment = this->environment();
        for (auto& [name, value] : extra) environment[name] = std::move(value);
        return std::make_unique<ServerProcess>(std::vector<std::string>{program("vantory-server")}, environment,
                                               std::vector<std::string>{"QUILLMOOR_SNAPSHOT", "AT_SPI_BUS_ADDRESS"});
    }

    std::filesystem::path agentSocket() const { return folder_ / "data" / "Quillmoor" / "agent.sock"; }

    bool serving() const { return std::filesystem::exists(agentSocket()); }

    // Processes that carry this test's mark in their environment: the program and anything it started.
    std::vector<pid_t> markedProcesses() const {
        const std::string needle = "QUILLMOOR_TEST_MARK=" + mark_;
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::string contents((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            if (contents.find(needle + '\0') == std::string::npos) continue;
            try {
                found.push_back(std::stoi(entry.path().filename().string()));
            } catch (const std::exception&) {
            }
        }
        return found;
    }

    // The running copies of the program this test installed.
    std::vector<pid_t> runningServers() const {
        std::vector<pid_t> servers;
        for (const pid_t pid : markedProcesses()) {
            std::error_code error;
            const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && executable == program("vantory-server")) servers.push_back(pid);
        }
        return servers;
    }

    // The program's window embedded in another one (a tray's), shown.
    bool iconInTray() const {
        const std::string display = "DISPLAY=" + display_->displayName() + " ";
        const std::string root = output(display + "xwininfo -root");
        std::istringstream windows(output(display + "xdotool search --classname '^vantory-server$' 2>/dev/null"));
        for (std::string window; windows >> window;) {
            const std::string info = output(display + "xwininfo -stats -children -id " + window);
            const auto parent = info.find("Parent window id: ");
            if (parent == std::string::npos || info.find("IsViewable") == std::string::npos) continue;
            const std::string parentId = info.substr(parent + 18, info.find(' ', parent + 18) - parent - 18);
            if (root.find("Window id: " + parentId + " ") == std::string::npos) return true;
        }
        return false;
    }

    std::filesystem::path folder_;
    std::unique_ptr<PrivateXServer> display_;
    std::unique_ptr<ChildProcess> bus_;
    std::string busAddress_;
    std::string mark_;
    std::uint16_t port_ = quillmoor::testing::UdpSocket::freePort();
};

TEST_F(Program, QuitSignalsStopItInOrderAndLeaveNothingBehind) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        auto server = launch();
        ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC"))
            << said(*server);
        ASSERT_TRUE(eventually([&] { return serving(); })) << said(*server);
        server->signal(signal);
        EXPECT_EQ(server->waitForExit(), 0);
        EXPECT_FALSE(std::filesystem::exists(agentSocket()));
        EXPECT_TRUE(eventually([&] { return markedProcesses().empty(); }, 30s));
    }
}

TEST_F(Program, ADesktopItCannotWorkOnIsNamedAndTheStartFails) {
    PrivateXServer bare(PrivateXServer::Kind::xvfb, 640, 480, {"-extension", "DAMAGE"});
    auto server = launch({{"DISPLAY", bare.displayName()}});
    EXPECT_EQ(server->waitForExit(), 1);
    EXPECT_TRUE(server->waitForLine("vantory-server: cannot start: the X server lacks DAMAGE", 1s)) << said(*server);
    EXPECT_FALSE(serving());
}

TEST_F(Program, PutsItsIconInTheDesktopsTray) {
    ::setenv("DISPLAY", display_->displayName().c_str(), 1);
    ChildProcess tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                       "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(eventually([&] { return !output("xdotool search --classname '^trayer$' 2>/dev/null").empty(); }));
    auto server = launch();
    EXPECT_TRUE(eventually([&] { return iconInTray(); })) << said(*server);
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
}

TEST_F(Program, SecondLaunchHandsOverToTheRunningCopyAndExits) {
    auto first = launch();
    ASSERT_TRUE(eventually([&] { return serving(); })) << said(*first);
    ChildProcess monitor({"dbus-monitor", "--address", busAddress_,
                          "type='signal',interface='com.veltar.quillmoor_server',member='reopen'"});
    // The monitor's own name change is its first line: from then on it sees every matching signal.
    ASSERT_TRUE(monitor.readLine(std::chrono::steady_clock::now() + 30s));

    auto second = launch();
    EXPECT_EQ(second->waitForExit(), 0);
    bool reopenSeen = false;
    while (!reopenSeen) {
        const auto line = monitor.readLine(std::chrono::steady_clock::now() + 30s);
        if (!line) break;
        reopenSeen = line->find("member=reopen") != std::string::npos;
    }
    EXPECT_TRUE(reopenSeen);
    for (const auto& line : second->lines()) EXPECT_EQ(line.find("agents"), std::string::npos) << line;

    EXPECT_TRUE(serving());
    EXPECT_EQ(first->waitForExit(0s), std::nullopt) << "the running copy ended";
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
}

TEST_F(Program, SnapshotCopyRunsBesideWithoutTakingTheAgentSocket) {
    auto first = launch();
    ASSERT_TRUE(eventually([&] { return serving(); })) << said(*first);
    auto snapshot = launch({{"QUILLMOOR_SNAPSHOT", ""}});
    const auto refused = snapshot->waitForLine("agents: another copy of Vantory Server is already serving agents at ");
    ASSERT_TRUE(refused) << "the snapshot copy did not run";
    // The activity lines carry the local time to the millisecond.
    EXPECT_TRUE(std::regex_search(*refused, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} agents: )")))
        << *refused;

    snapshot->signal(SIGTERM);
    EXPECT_EQ(snapshot->waitForExit(), 0);
    EXPECT_TRUE(serving()) << "quitting the snapshot copy removed the socket of the serving copy";
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
    EXPECT_FALSE(serving());
}

// One MCP line from the bridge's standard output; empty when it says nothing more in time.
std::string readLine(BridgeProcess& bridge) {
    std::string line;
    for (std::string next = bridge.readOutput(1, 60s); !next.empty() && next != "\n"; next = bridge.readOutput(1, 60s))
        line += next;
    return line;
}

TEST_F(Program, BridgeStartsTheServerWhenNoneRuns) {
    writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": false)");
    const auto issued = AgentTokens(folder_ / "data" / "Quillmoor").issue("test agent");
    auto environment = this->environment();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    ASSERT_FALSE(serving());

    {
        BridgeProcess bridge(program("quillmoor-mcp"), environment);
        bridge.writeInput(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                          R"("2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
                          "\n");
        EXPECT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
        bridge.writeInput(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                          "\n");
        const std::string tools = readLine(bridge);
        EXPECT_NE(tools.find(R"("id":2)"), std::string::npos) << tools;
        EXPECT_NE(tools.find("get_clipboard"), std::string::npos) << tools;
        bridge.closeInput();
    }

    // The server outlives the bridge that started it, and quits in order like any other copy.
    const auto servers = runningServers();
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers.front(), SIGTERM);
    EXPECT_TRUE(eventually([&] { return markedProcesses().empty(); }, 60s));
    EXPECT_FALSE(serving());
}

} // namespace
} // namespace quillmoor
