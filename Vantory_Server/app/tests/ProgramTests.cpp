// The program as people and service managers run it: on a private X server with a session bus of its own,
// started twice, told to quit by signals.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "core/agents/AgentTokens.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "testing/bridge/BridgeProcess.hpp"
#include "testing/x11/KeyboardMap.hpp"
#include "testing/x11/SpareKeys.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using quillmoor::testing::BridgeProcess;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::patiently;
using quillmoor::testing::PrivateXServer;
using quillmoor::testing::Program;
using quillmoor::testing::said;
using quillmoor::testing::ServerProcess;

const std::string mainWindowTitle = "^Vantory Server$";

/// The last `count` activity lines the program wrote on standard error, without their times; fewer when it
/// wrote fewer.
std::vector<std::string> lastActivity(const ServerProcess& server, std::size_t count) {
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    std::vector<std::string> texts;
    for (const std::string& line : server.lines()) {
        std::smatch match;
        if (std::regex_match(line, match, stamped)) texts.push_back(match[1]);
    }
    texts.erase(texts.begin(), texts.end() - std::ptrdiff_t(std::min(count, texts.size())));
    return texts;
}

// The stop is said to the end: the process ends only once its last line, "stopped", is written.
TEST_F(Program, QuitSignalsStopItInOrderAndLeaveNothingBehind) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        auto server = launch();
        ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC"))
            << said(*server);
        ASSERT_TRUE(patiently([&] { return serving(); })) << said(*server);
        server->signal(signal);
        EXPECT_EQ(server->waitForExit(), 0);
        EXPECT_EQ(lastActivity(*server, 1), std::vector<std::string>{"stopped"}) << said(*server);
        EXPECT_FALSE(std::filesystem::exists(agentSocket()));
        EXPECT_TRUE(patiently([&] { return markedProcesses().empty(); }, 30s));
    }
}

// A desktop the program cannot work on, or none at all, is named in the program's own words, and the start fails.
TEST_F(Program, ADesktopItCannotWorkOnIsNamedAndTheStartFails) {
    PrivateXServer bare(PrivateXServer::Kind::xvfb, 640, 480, {"-extension", "DAMAGE"});
    const std::string noSuchScreen = bare.displayName() + ".7";
    const struct {
        std::string display, said;
    } cases[] = {
        {bare.displayName(), "vantory-server: cannot start: the X server lacks DAMAGE"},
        {"", "vantory-server: cannot start: no X display to work on (DISPLAY is not set)"},
        {noSuchScreen, "vantory-server: cannot start: no such screen on the display (DISPLAY=" + noSuchScreen + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        auto server = launch({{"DISPLAY", c.display}});
        EXPECT_EQ(server->waitForExit(), 1);
        EXPECT_TRUE(server->waitForLine(c.said, 1s)) << said(*server);
        EXPECT_FALSE(serving());
    }
}

// With a tray a launch shows the icon alone: every window opens on demand.
TEST_F(Program, PutsItsIconInTheDesktopsTray) {
    startTray();
    auto server = launch();
    EXPECT_TRUE(patiently([&] { return iconInTray().has_value(); })) << said(*server);
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);
    EXPECT_FALSE(showsMainWindow());
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
}

// Without a tray the program would have nothing to click on, so its main window opens at launch.
TEST_F(Program, WithoutATrayTheMainWindowOpensAtLaunch) {
    auto server = launch();
    EXPECT_TRUE(patiently([&] { return showsMainWindow(); })) << said(*server);
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
}

// The application's commands work from each of its windows: the main window opens Activity, Activity opens the
// settings, and the settings window quits in order.
TEST_F(Program, WindowsOpenOnDemandAndCtrlQQuitsInOrder) {
    auto server = launch();
    ASSERT_TRUE(patiently([&] { return focusIsIn(mainWindowTitle) && serving(); })) << said(*server);
    onDisplay("xdotool key ctrl+alt+l");
    ASSERT_TRUE(patiently([&] { return focusIsIn("^Activity"); })) << said(*server);
    onDisplay("xdotool key ctrl+comma");
    ASSERT_TRUE(patiently([&] { return focusIsIn("^Connection"); })) << said(*server);
    EXPECT_TRUE(showsMainWindow() && showsWindow("^Activity"));
    onDisplay("import -window root '" + (test::screenshotFolder() / "program-windows.png").string() + "'");

    onDisplay("xdotool key ctrl+q");
    EXPECT_EQ(server->waitForExit(), 0);
    EXPECT_FALSE(serving());
}

// Under a window manager that places windows where it finds room, the settings window opens over the window it
// was opened from, and the Add Agent sheet over the settings window, each whole on the screen; neither at the
// screen's edge over the main window's sidebar.
TEST_F(Program, SettingsAndTheAgentSheetOpenOverTheWindowTheyCameFrom) {
    startWindowManager();
    auto server = launch();
    ASSERT_TRUE(patiently([&] { return focusIsIn(mainWindowTitle) && serving(); })) << said(*server);
    const auto main = shownWindows("--name '" + mainWindowTitle + "'");
    ASSERT_EQ(main.size(), 1u);
    onDisplay("xdotool windowmove --sync " + main.front() + " 220 30");
    ASSERT_TRUE(patiently([&] { return geometryOf(main.front()).x >= 200; }));

    const auto centre = [](const Geometry& g) { return std::pair{g.x + g.width / 2, g.y + g.height / 2}; };
    const auto expectOver = [&](const std::string& title, const Geometry& under) {
        const auto shown = shownWindows("--name '" + title + "'");
        ASSERT_EQ(shown.size(), 1u) << title;
        const Geometry window = geometryOf(shown.front());
        SCOPED_TRACE(title + " at " + std::to_string(window.x) + "," + std::to_string(window.y) + " " +
                     std::to_string(window.width) + "x" + std::to_string(window.height));
        // Within a title bar's height of the centre of the window it came from.
        EXPECT_NEAR(centre(window).first, centre(under).first, 40);
        EXPECT_NEAR(centre(window).second, centre(under).second, 40);
        EXPECT_GE(window.x, 0);
        EXPECT_GE(window.y, 0);
        EXPECT_LE(window.x + window.width, displayWidth_);
        EXPECT_LE(window.y + window.height, displayHeight_);
    };

    onDisplay("xdotool key ctrl+comma");
    ASSERT_TRUE(patiently([&] { return focusIsIn("^Connection$"); })) << said(*server);
    expectOver("^Connection$", geometryOf(main.front()));

    // The Agents tab's "Add Agent…", reached as the README's headless steps reach it.
    onDisplay("xdotool key ctrl+Tab ctrl+Tab ctrl+Tab Tab space");
    ASSERT_TRUE(patiently([&] { return focusIsIn("^Agents$"); })) << said(*server);
    const Geometry settings = geometryOf(shownWindows("--name '^Agents$'").front());
    onDisplay("xdotool key shift+Tab shift+Tab space");
    ASSERT_TRUE(patiently([&] { return showsWindow("^Add an Agent$"); })) << said(*server);
    expectOver("^Add an Agent$", settings);
    onDisplay("import -window root '" + (test::screenshotFolder() / "program-settings-and-sheet-placed.png").string() +
              "'");

    onDisplay("xdotool key Escape");
    ASSERT_TRUE(patiently([&] { return !showsWindow("^Add an Agent$") && focusIsIn("^Agents$"); }));
    onDisplay("xdotool key ctrl+q");
    EXPECT_EQ(server->waitForExit(), 0);
}

TEST_F(Program, SecondLaunchHandsOverToTheRunningCopyAndExits) {
    startTray();
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);
    EXPECT_FALSE(showsMainWindow());
    ChildProcess monitor({"dbus-monitor", "--address", busAddress_,
                          "type='signal',interface='com.veltar.quillmoor_server',member='reopen'"});
    // The monitor's own name change is its first line: from then on it sees every matching signal.
    ASSERT_TRUE(monitor.readLine(std::chrono::steady_clock::now() + 30s));

    auto second = launch();
    EXPECT_EQ(second->waitForExit(), 0);
    EXPECT_TRUE(second->waitForLine("Vantory Server is already running (process " + std::to_string(first->pid()) +
                                    "); showing its window", 1s))
        << said(*second);
    bool reopenSeen = false;
    while (!reopenSeen) {
        const auto line = monitor.readLine(std::chrono::steady_clock::now() + 30s);
        if (!line) break;
        reopenSeen = line->find("member=reopen") != std::string::npos;
    }
    EXPECT_TRUE(reopenSeen);
    for (const auto& line : second->lines()) EXPECT_EQ(line.find("agents"), std::string::npos) << line;
    EXPECT_TRUE(patiently([&] { return showsMainWindow(); })) << "the running copy came forward";

    EXPECT_TRUE(serving());
    EXPECT_EQ(first->waitForExit(0s), std::nullopt) << "the running copy ended";
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
}

// A launch with neither a display nor a session bus (a shell over SSH, say) finds the copy that runs in the
// desktop's session and gives way to it, but has no way to bring its window forward: it says so, not that it shows
// the window, and the running copy's window stays as it was.
TEST_F(Program, ALaunchThatCannotReachTheRunningCopySaysItsWindowIsNotShown) {
    startTray();
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);

    auto environment = this->environment();
    environment.erase("DISPLAY");
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    auto second = std::make_unique<ServerProcess>(std::vector<std::string>{program("vantory-server")}, environment,
                                                  std::vector<std::string>{"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    EXPECT_EQ(second->waitForExit(), 0);
    const std::string running = "Vantory Server is already running (process " + std::to_string(first->pid()) + ")";
    EXPECT_TRUE(second->waitForLine(running + "; no session bus reaches it here, so its window is not shown", 1s))
        << said(*second);
    for (const auto& line : second->lines()) EXPECT_EQ(line.find("showing its window"), std::string::npos) << line;
    EXPECT_FALSE(showsMainWindow());

    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
}

// Another desktop session of the same user, with a session bus of its own, cannot reach the first copy with
// the reopen notification: a launch there serves that session itself.
TEST_F(Program, ALaunchOnAnotherSessionBusServesOnItsOwn) {
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);

    PrivateXServer otherDisplay(PrivateXServer::Kind::xvfb, 1024, 768);
    ChildProcess otherBus({"/usr/bin/env", "DISPLAY=" + otherDisplay.displayName(), "dbus-daemon", "--session",
                           "--nofork", "--print-address=1"});
    const auto otherAddress = otherBus.readLine(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(otherAddress) << "no second session bus";
    // Its own port and stores, so that both can serve side by side.
    const auto otherFolder = folder_ / "other";
    const std::uint16_t otherPort = quillmoor::testing::UdpSocket::freePort();
    std::filesystem::create_directories(otherFolder / "config" / "Quillmoor");
    std::ofstream(otherFolder / "config" / "Quillmoor" / "defaults.json") << R"({"host.port": )" << otherPort << "}";
    auto second = launch({{"DISPLAY", otherDisplay.displayName()},
                          {"DBUS_SESSION_BUS_ADDRESS", *otherAddress},
                          {"XDG_CONFIG_HOME", otherFolder / "config"},
                          {"XDG_DATA_HOME", otherFolder / "data"}});
    EXPECT_TRUE(second->waitForLine("listening on port " + std::to_string(otherPort) + " over QUIC")) << said(*second);
    for (const auto& line : second->lines()) EXPECT_EQ(line.find("already running"), std::string::npos) << line;
    EXPECT_EQ(second->waitForExit(0s), std::nullopt);
    EXPECT_TRUE(serving()) << "the first copy stopped serving";

    second->signal(SIGTERM);
    EXPECT_EQ(second->waitForExit(), 0);
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
}

TEST_F(Program, SnapshotCopyRunsBesideWithoutTakingTheAgentSocket) {
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);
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
        bridge.writeInput(testing::mcpInitialize(1));
        EXPECT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
        bridge.writeInput(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                          "\n");
        const std::string tools = readLine(bridge);
        EXPECT_NE(tools.find(R"("id":2)"), std::string::npos) << tools;
        EXPECT_NE(tools.find("get_clipboard"), std::string::npos) << tools;
        bridge.closeInput();
        EXPECT_EQ(bridge.finish().exitStatus, 0);
    }
    const auto servers = runningServers();
    ASSERT_EQ(servers.size(), 1u);

    // The server outlives the bridge that started it, though its standard error led to that bridge and it goes
    // on writing its activity there (the agent's leaving, the next agent's coming): the next agent finds it.
    {
        BridgeProcess bridge(program("quillmoor-mcp"), environment);
        bridge.writeInput(testing::mcpInitialize(3));
        EXPECT_NE(readLine(bridge).find(R"("id":3)"), std::string::npos);
        bridge.closeInput();
        EXPECT_EQ(bridge.finish().exitStatus, 0);
    }
    EXPECT_EQ(runningServers(), servers);

    // It quits in order like any other copy.
    ::kill(servers.front(), SIGTERM);
    EXPECT_TRUE(patiently([&] { return markedProcesses().empty(); }, 60s));
    EXPECT_FALSE(serving());
}

// Ideographs none of the keyboard's keys types, each once: `batches` times as many as there are spare keys.
std::string ideographs(std::size_t batches, std::size_t spare) {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + batches * spare; ++c) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
    return text;
}

std::string typeTextRequest(int id, const std::string& text) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"type_text","arguments":{"text":")" + text + "\"}}}\n";
}

// Agents allowed on the main display, one agent's token, and the keyboard as the X server started with it.
class ProgramTyping : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": false)");
        issued = AgentTokens(folder_ / "data" / "Quillmoor").issue("test agent");
        keyboard = testing::KeyboardMap::described(display_->displayName());
        spare = testing::SpareKeys::list(display_->displayName()).size();
        ASSERT_GT(spare, 0u);
    }

    AgentTokens::Issued issued;
    std::string keyboard;
    std::size_t spare = 0;
};

// An agent's long text into a GTK entry, first given up by the agent's client (its request timed out and it
// sent a cancellation), then left by an agent whose bridge went: each time the typing stops, nothing is
// answered for it, the keys are given back, and the entry holds what was typed up to there and nothing after.
TEST_F(ProgramTyping, AnAgentsTextStopsWhenItsCallIsCancelledAndWhenTheAgentGoes) {
    ChildProcess app({"/usr/bin/env", "DISPLAY=" + display_->displayName(), "/usr/bin/python3", QUILLMOOR_GTK_TEST_APP,
                      "Typing Window", "typing-app", "entry"},
                     {{}, {}, ChildProcess::Stream::output, SIGTERM});
    ASSERT_TRUE(app.waitForLine("ready", 60s));
    auto server = launch();
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);
    // Without a tray the program's main window opens at launch, and takes the keyboard's focus.
    ASSERT_TRUE(patiently([&] { return showsMainWindow(); }));
    onDisplay("xdotool search --sync --name '^Typing Window$' windowfocus --sync");
    auto environment = this->environment();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    // Minutes of typing: forty batches of keys, each lent after the last one's hold.
    const std::string text = ideographs(40, spare);
    // What the entry holds once the app has said nothing more for two seconds.
    const auto settledEntry = [&] {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit && app.readLine(std::chrono::steady_clock::now() + 2s)) {
        }
        for (auto line = app.lines().rbegin(); line != app.lines().rend(); ++line)
            if (line->starts_with("entry ")) return line->substr(6);
        return std::string();
    };

    std::string typed;
    {
        BridgeProcess bridge(program("quillmoor-mcp"), environment);
        bridge.writeInput(testing::mcpInitialize(1));
        ASSERT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
        bridge.writeInput(typeTextRequest(2, text));
        ASSERT_TRUE(app.awaitLineContaining("entry \xE4\xB8\x80", 60s)) << said(*server);
        bridge.writeInput(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"timed out"}})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
                          "\n");
        EXPECT_EQ(readLine(bridge), R"({"id":3,"jsonrpc":"2.0","result":{}})") << "the cancelled call was answered";
        // The text's keys are given back once it has stopped; a text that went on would keep lending them.
        EXPECT_TRUE(testing::KeyboardMap::becomes(display_->displayName(), keyboard)) << said(*server);
        ASSERT_TRUE(server->waitForLine("failed: the agent cancelled the call, so typing stopped at character "))
            << said(*server);
        // What reached the entry is where it stopped: the text's start, and no more.
        typed = settledEntry();
        EXPECT_FALSE(typed.empty());
        EXPECT_LT(typed.size(), text.size());
        EXPECT_EQ(text.substr(0, typed.size()), typed);
        bridge.closeInput();
        EXPECT_EQ(bridge.finish().exitStatus, 0);
    }
    {
        BridgeProcess bridge(program("quillmoor-mcp"), environment);
        bridge.writeInput(testing::mcpInitialize(1));
        ASSERT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
        bridge.writeInput(typeTextRequest(2, text));
        ASSERT_TRUE(app.awaitLineContaining("entry " + typed + "\xE4\xB8\x80", 60s)) << said(*server);
        // The agent's host ends the bridge's input: the bridge goes, and its connection with it.
        bridge.closeInput();
        EXPECT_EQ(bridge.finish().exitStatus, 0);
        EXPECT_TRUE(testing::KeyboardMap::becomes(display_->displayName(), keyboard)) << said(*server);
        ASSERT_TRUE(server->waitForLine("failed: the agent disconnected, so typing stopped at character "))
            << said(*server);
        const std::string more = settledEntry();
        ASSERT_GT(more.size(), typed.size());
        EXPECT_EQ(more.substr(0, typed.size()), typed);
        EXPECT_EQ(text.substr(0, more.size() - typed.size()), more.substr(typed.size()));
    }
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
}

// A quit while an agent's text waits for a spare key to come free (every spare key lent to characters typed a
// moment ago) ends the text at once, gives every lent key back and exits as any quit does.
TEST_F(ProgramTyping, AQuitWhileATextWaitsForASpareKeyEndsItAndGivesTheKeysBack) {
    auto server = launch();
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);
    auto environment = this->environment();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    BridgeProcess bridge(program("quillmoor-mcp"), environment);
    bridge.writeInput(testing::mcpInitialize(1));
    ASSERT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);

    // Minutes of typing: forty batches of keys, each lent after the last one's hold.
    bridge.writeInput(typeTextRequest(2, ideographs(40, spare)));
    // The first batch is lent and typed in a moment; the next waits for its keys to come free.
    ASSERT_TRUE(patiently([&] { return testing::SpareKeys::list(display_->displayName()).empty(); }))
        << said(*server);
    std::this_thread::sleep_for(300ms);

    // As quick as a quit without a text: nothing waits for the rest of the text or for the keys' holds to end.
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(30s), 0) << said(*server);
    // After the program's stop, the agent's session ends and its text with it, in either order.
    std::vector<std::string> stop = lastActivity(*server, 3);
    ASSERT_EQ(stop.size(), 3u) << said(*server);
    EXPECT_EQ(stop[0], "stopped") << said(*server);
    std::sort(stop.begin() + 1, stop.end());
    EXPECT_EQ(stop[1], "agent \"test agent\" disconnected");
    EXPECT_TRUE(std::regex_match(stop[2], std::regex(R"(agent "test agent": type \d+ characters failed: the agent )"
                                                     R"(disconnected, so typing stopped at character \d+ of \d+; the )"
                                                     R"(\d+ before it were typed\.)")))
        << stop[2];
    EXPECT_EQ(testing::KeyboardMap::described(display_->displayName()), keyboard) << "lent keys were left lent";
    EXPECT_EQ(testing::SpareKeys::list(display_->displayName()).size(), spare);
    EXPECT_EQ(bridge.finish().exitStatus, 0);
}

// The program on Xorg with the dummy driver, where agents get a display of their own.
class ProgramWithAgentsDisplay : public Program {
protected:
    void SetUp() override { setUpOnXorgDummy(1920, 1080); }
};

// Quitting while an agent works on a display of its own ends the agent's session and gives the display back,
// and says both before the process ends.
TEST_F(ProgramWithAgentsDisplay, QuittingSaysTheAgentsSessionEndingAndTheirDisplayGivenBack) {
    writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": true)");
    const auto issued = AgentTokens(folder_ / "data" / "Quillmoor").issue("test agent");
    auto server = launch();
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);
    auto environment = this->environment();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    BridgeProcess bridge(program("quillmoor-mcp"), environment);
    bridge.writeInput(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                      R"("2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
                      "\n"
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                      "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
                      "\n");
    ASSERT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
    ASSERT_NE(readLine(bridge).find(R"("id":2)"), std::string::npos);
    ASSERT_TRUE(server->waitForLine("agents: working on their own ")) << said(*server);

    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
    const std::vector<std::string> stop = lastActivity(*server, 3);
    ASSERT_EQ(stop.size(), 3u) << said(*server);
    EXPECT_EQ(stop[0], "stopped") << said(*server);
    EXPECT_EQ(stop[1], "agent \"test agent\" disconnected");
    // The last session's end and the quit both give the display back; whichever comes first says it, and with
    // it the one window that was moved onto the agents' display and back: the main window, open from the start
    // without a tray.
    EXPECT_TRUE(std::regex_match(stop[2], std::regex(R"(agents: gave their display back \((Vantory Server )"
                                                     R"(quitting|the last agent disconnected)\), 1 window put back)")))
        << stop[2];
    EXPECT_EQ(bridge.finish().exitStatus, 0);
}

// An agent's host in another session of the same user (no session bus, a data folder of its own): the server
// the bridge starts there hands over to the copy that runs and exits, and the bridge goes to that copy.
TEST_F(Program, BridgeReachesTheRunningCopyItsServerGaveWayTo) {
    writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": false)");
    const auto issued = AgentTokens(folder_ / "data" / "Quillmoor").issue("test agent");
    auto first = launch();
    ASSERT_TRUE(patiently([&] { return serving(); })) << said(*first);

    auto environment = this->environment();
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    environment["XDG_DATA_HOME"] = (folder_ / "elsewhere").string();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    {
        BridgeProcess bridge(program("quillmoor-mcp"), environment);
        bridge.writeInput(testing::mcpInitialize(1));
        EXPECT_NE(readLine(bridge).find(R"("id":1)"), std::string::npos);
        bridge.closeInput();
        EXPECT_EQ(bridge.finish().standardError, "");
    }
    EXPECT_EQ(runningServers(), std::vector<pid_t>{first->pid()}) << "the copy the bridge started gave way";

    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0);
}

} // namespace
} // namespace quillmoor
