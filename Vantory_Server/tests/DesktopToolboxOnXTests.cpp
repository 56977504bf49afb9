// The agents' road end to end on a real desktop: a private X server with a window manager, a private session
// bus with the accessibility services it starts, a small GTK application, and MCP tool calls through the
// agent service's socket to the desktop toolbox, with the agents' display wired as the program wires it (here
// it keeps the computer awake and makes no display of its own).

#include "Vantory_Server/tests/support/GtkTestApp.hpp"
#include "Vantory_Server/tests/support/QtTestApp.hpp"
#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/tests/support/AgentClient.hpp"
#include "testing/ChildProcess.hpp"
#include "Vantory_Server/tests/support/ScreenLocker.hpp"
#include "Vantory_Server/tests/support/ThreadNames.hpp"
#include "testing/core/XclipClipboard.hpp"
#include "core/agents/AgentClipboard.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/DesktopToolbox.hpp"
#include "core/agents/JSONValue.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11LockerProbe.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/Eventually.hpp"
#include "testing/Recorder.hpp"
#include "testing/RunCommand.hpp"
#include "protocol/wire/Base64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::ChildProcess;
using testing::XclipClipboard;

using testing::testApp;

// The desktop's apps with their launches held at a gate while a test closes it, so that a call can be kept
// under way for as long as the test needs.
class GatedLaunches final : public AppWorkspace {
public:
    explicit GatedLaunches(std::shared_ptr<AppWorkspace> apps) : apps_(std::move(apps)) {}

    std::vector<RunningApp> runningApps() override { return apps_->runningApps(); }
    bool activate(const RunningApp& app, std::optional<std::uint32_t> windowID) override {
        return apps_->activate(app, windowID);
    }
    std::vector<InstalledApp> installedApps() override { return apps_->installedApps(); }
    std::vector<std::string> applicationFolders() override { return apps_->applicationFolders(); }
    bool isScreenLocked() override { return apps_->isScreenLocked(); }
    std::int64_t launch(const InstalledApp& app) override {
        arrivals_.add(app.name);
        // Held for longer than any test may run: only a test that never opens the gate again is let through.
        EXPECT_TRUE(positions_.waitUntil(
            [](const std::vector<bool>& positions) { return positions.empty() || positions.back(); }, 10min))
            << "a launch waited at a gate that never opened";
        return apps_->launch(app);
    }

    void close() { positions_.add(false); }
    void open() { positions_.add(true); }
    /// Whether `count` launches have reached the gate since the arrivals were reset, within a bounded real time.
    [[nodiscard]] bool awaitArrivals(std::size_t count) { return arrivals_.waitForCount(count, 60s); }
    void resetArrivals() { arrivals_.clear(); }

private:
    std::shared_ptr<AppWorkspace> apps_;
    /// The gate's openings and closings, in order; launches pass while the last is an opening (or none came).
    testing::Recorder<bool> positions_;
    testing::Recorder<std::string> arrivals_;
};

struct ToolResult {
    std::string text;
    bool isError = true;
    std::optional<Bytes> image;
};

class DesktopToolboxOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The system bus and its logind are the suite's own, named before any thread of this process reads the
        // environment: a test locks the session through this logind rather than by naming another bus.
        systemBus = new testing::PrivateBus;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
        logind = new testing::FakeLogind(systemBus->address());
        char pattern[] = "/tmp/qdesk.XXXXXX";
        folder = new std::filesystem::path(::mkdtemp(pattern));
        writeDesktopEntries();
        server = new quillmoor::testing::PrivateXServer(quillmoor::testing::PrivateXServer::Kind::xvfb, 1280, 800);
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        startSessionBus();
        // The window manager runs before the app's window comes, and has made it the active window before any
        // test begins: one that takes over the screen meanwhile leaves it unmanaged or unfocused, and holds the
        // server while it manages windows, so that requests of other connections run in another order.
        windowManager = new quillmoor::testing::WindowManager(server->displayName());
        app = new ChildProcess({"/usr/bin/python3", testApp, "Agent Test Window", "agent-test-app"});
        ASSERT_TRUE(app->waitForLine("ready"));
        ASSERT_TRUE(windowManager->activatesWindowOf(app->pid()));
    }

    static void TearDownTestSuite() {
        // The last toolbox may be let go on a connection's queue just after a test ends; the accessibility
        // thread it used stops then, and must have stopped before the bus it talks to goes.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (testing::threadsNamed("atspi") > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(testing::threadsNamed("atspi"), 0) << "a toolbox outlived every test";
        delete app;
        delete windowManager;
        delete bus;
        delete server;
        delete logind;
        delete systemBus;
        std::filesystem::remove_all(*folder);
        delete folder;
    }

    static void writeDesktopEntries() {
        const auto applications = *folder / "data" / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "agent-test-app.desktop")
            << "[Desktop Entry]\nType=Application\nName=Agent Test App\nExec=/usr/bin/python3 " << testApp
            << " \"Agent Test Window\" agent-test-app\nStartupWMClass=agent-test-app\n";
        for (const auto& [id, name] : {std::pair<std::string, std::string>{"second-agent-app", "Second Agent App"},
                                       {"slow-agent-app", "Slow Agent App"},
                                       {"other-slow-agent-app", "Other Slow Agent App"}}) {
            std::ofstream(applications / (id + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/usr/bin/python3 " << testApp
                << " \"" << name << " Window\" " << id << "\nStartupWMClass=" << id << "\n";
        }
        std::ofstream(applications / "qt-agent-app.desktop")
            << "[Desktop Entry]\nType=Application\nName=Qt Agent App\nExec=" << testing::qtTestApp
            << " \"Qt Agent Window\" qt-agent-app\n";
        // A program that writes down the descriptors it started with, before it opens any of its own.
        std::ofstream(*folder / "list_descriptors.py")
            << "import os, sys\n"
               "def is_open(fd):\n"
               "    try:\n"
               "        os.fstat(fd)\n"
               "        return True\n"
               "    except OSError:\n"
               "        return False\n"
               "found = [str(fd) for fd in range(4096) if is_open(fd)]\n"
               "with open(sys.argv[1] + '.part', 'w') as out:\n"
               "    out.write(' '.join(found))\n"
               "os.rename(sys.argv[1] + '.part', sys.argv[1])\n";
        std::ofstream(applications / "descriptor-lister.desktop")
            << "[Desktop Entry]\nType=Application\nName=Descriptor Lister\nExec=/usr/bin/python3 "
            << (*folder / "list_descriptors.py").string() << " " << descriptorList().string() << "\n";
        ::setenv("XDG_DATA_HOME", (*folder / "data").c_str(), 1);
    }

    static std::filesystem::path descriptorList() { return *folder / "descriptors"; }

    // A bus of the test's own, so that the accessibility services it starts serve this X server.
    static void startSessionBus() {
        bus = new ChildProcess({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        const auto address = bus->readLine(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(address);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    }

    void SetUp() override {
        logind->setLocked(false);
        tokens = std::make_unique<AgentTokens>(*folder / "tokens");
        agent = tokens->issue("Claude");
        desktop = X11Desktop::open(server->displayName());
        workspace = std::make_shared<GatedLaunches>(desktop->appWorkspace());
        AgentService::Environment environment;
        environment.tokens = tokens.get();
        environment.socketPath = socketPath();
        environment.makeToolbox = [this](AgentToolboxHooks hooks) {
            DesktopToolbox::Environment parts;
            parts.displays = desktop->displayList();
            parts.snapshotter = desktop->snapshotter();
            parts.poster = desktop->eventPoster();
            parts.accessibility = AtspiAccessibility::open();
            parts.workspace = workspace;
            parts.clipboard = std::make_shared<XclipClipboard>();
            return std::shared_ptr<AgentToolbox>(DesktopToolbox::make(std::move(parts), std::move(hooks)));
        };
        environment.makeDisplay = desktopDisplayFactory(desktop);
        service = AgentService::make(true, false, [] { return true; }, environment);
        service->start();
        client = std::make_unique<AgentClient>(environment.socketPath);
        ASSERT_EQ(client->hello(agent.token), R"({"agent":"Claude","quillmoor":"welcome"})");
    }

    void TearDown() override {
        workspace->open();
        client.reset();
        service->closeAllSessions();
        service->listener()->stop();
        service->display()->giveBack("Vantory Server quitting");
        service.reset();
    }

    static std::string socketPath() { return (*folder / "agent.sock").string(); }

    ToolResult call(const std::string& name, const std::string& arguments = "{}") { return callOn(*client, name, arguments); }

    static void send(AgentClient& on, const std::string& name, const std::string& arguments = "{}") {
        on.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
                arguments + "}}");
    }

    static ToolResult callOn(AgentClient& on, const std::string& name, const std::string& arguments = "{}") {
        send(on, name, arguments);
        return readResult(on);
    }

    static ToolResult readResult(AgentClient& on) {
        const auto line = on.readLine(20s);
        if (!line) return {"<no reply>"};
        const auto reply = JSONValue::parse(*line);
        const JSONValue result = *reply["result"];
        ToolResult out;
        const auto isError = result["isError"];
        out.isError = isError && isError->boolean().value_or(false);
        const std::vector<JSONValue> blocks = result["content"]->array().value_or(std::vector<JSONValue>{});
        for (const auto& block : blocks) {
            const std::string type = block["type"]->string().value_or("");
            if (type == "text") out.text = *block["text"]->string();
            if (type == "image") out.image = Base64::decode(*block["data"]->string());
        }
        return out;
    }

    // The first line of a listing that contains `text`.
    static std::string lineWith(const std::string& listing, const std::string& text) {
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos) return line;
        }
        return {};
    }

    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    static int idIn(const std::string& line) {
        std::smatch match;
        return std::regex_search(line, match, std::regex(R"(\[(\d+)\])")) ? std::stoi(match[1]) : 0;
    }

    // The centre of the element's frame "@x,y wxh" in screenshot pixels.
    static std::pair<int, int> centreOf(const std::string& line) {
        std::smatch match;
        if (!std::regex_search(line, match, std::regex(R"(@(-?\d+),(-?\d+) (\d+)x(\d+))"))) return {-1, -1};
        return {std::stoi(match[1]) + std::stoi(match[3]) / 2, std::stoi(match[2]) + std::stoi(match[4]) / 2};
    }

    // Repeats a listing tool until its text holds `wanted`: the application, and the accessibility services the
    // bus starts for it, answer in their own time.
    ToolResult untilShows(const std::string& name, const std::string& arguments, const std::string& wanted) {
        ToolResult result;
        for (int attempt = 0; attempt < 300; ++attempt) {
            result = call(name, arguments);
            if (result.text.find(wanted) != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        return result;
    }

    static inline std::filesystem::path* folder = nullptr;
    static inline quillmoor::testing::PrivateXServer* server = nullptr;
    static inline quillmoor::testing::WindowManager* windowManager = nullptr;
    static inline ChildProcess* app = nullptr;
    static inline ChildProcess* bus = nullptr;
    static inline testing::PrivateBus* systemBus = nullptr;
    static inline testing::FakeLogind* logind = nullptr;

    /// Where the pointer is now, in root pixels.
    std::pair<int, int> pointer() {
        xcb_connection_t* c = xcb_connect(server->displayName().c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
        const std::pair<int, int> at = reply ? std::pair<int, int>{reply->root_x, reply->root_y} : std::pair{-1, -1};
        std::free(reply);
        xcb_disconnect(c);
        return at;
    }

    /// Whether no client holds the keyboard: a grab of its own is granted (and let go at once).
    bool keyboardFree() {
        xcb_connection_t* c = xcb_connect(server->displayName().c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* grab = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool free = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(grab);
        xcb_disconnect(c);
        return free;
    }

    std::unique_ptr<AgentTokens> tokens;
    AgentTokens::Issued agent;
    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<GatedLaunches> workspace;
    std::shared_ptr<AgentService> service;
    std::unique_ptr<AgentClient> client;
};

TEST_F(DesktopToolboxOnX, ScreenshotIsAPngOfTheDisplaysGrid) {
    const ToolResult shot = call("screenshot");
    ASSERT_FALSE(shot.isError) << shot.text;
    ASSERT_TRUE(shot.image);
    const Bytes& png = *shot.image;
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               std::uint32_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 800u);
}

TEST_F(DesktopToolboxOnX, ButtonsArePressedByCoordinatesAndById) {
    const ToolResult tree = untilShows("ui_tree", R"({"app":"Agent Test App"})", "Press me");
    ASSERT_FALSE(tree.isError) << tree.text;
    EXPECT_EQ(tree.text.substr(0, tree.text.find('\n')), "App \"Agent Test App\" (agent-test-app), frontmost");
    const std::string button = lineWith(tree.text, "AXButton \"Press me\"");
    ASSERT_FALSE(button.empty()) << tree.text;

    const auto [x, y] = centreOf(button);
    const ToolResult clicked = call("click", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
    EXPECT_FALSE(clicked.isError) << clicked.text;
    EXPECT_TRUE(app->waitForLine("pressed 1"));

    const ToolResult found = call("find_element", R"({"query":"press","role":"button"})");
    ASSERT_FALSE(found.isError) << found.text;
    EXPECT_EQ(found.text.substr(0, found.text.find('\n')), "1 match for \"press\" in Agent Test App");
    const int id = idIn(lineWith(found.text, "Press me"));
    const ToolResult pressed = call("press_element", "{\"id\":" + std::to_string(id) + "}");
    EXPECT_EQ(pressed.text, "performed AXPress on element " + std::to_string(id));
    EXPECT_TRUE(app->waitForLine("pressed 2"));
    EXPECT_NE(untilShows("find_element", R"({"query":"pressed 2"})", "Pressed 2 times").text.find("Pressed 2 times"),
              std::string::npos);
}

// Pressing a menu item changes the app under the accessibility services' cache: the searches right after it
// see the app as it is now, and keep finding what was there before.
TEST_F(DesktopToolboxOnX, SearchesAfterAMenuItemIsPressedSeeTheAppAsItIsNow) {
    const std::string button = "1 match for \"press me\" in Agent Test App";
    ASSERT_EQ(firstLine(untilShows("find_element", R"({"query":"press me"})", "1 match").text), button);
    EXPECT_EQ(firstLine(call("find_element", R"({"query":"amount 1"})").text),
              "0 matches for \"amount 1\" in Agent Test App");
    const ToolResult add = call("find_element", R"({"query":"add amount","role":"AXMenuItem"})");
    const int id = idIn(lineWith(add.text, "Add amount"));
    ASSERT_NE(id, 0) << add.text;
    EXPECT_EQ(call("press_element", "{\"id\":" + std::to_string(id) + "}").text,
              "performed AXPress on element " + std::to_string(id));
    ASSERT_TRUE(app->waitForLine("added 1"));
    const ToolResult added = call("find_element", R"({"query":"amount 1"})");
    EXPECT_EQ(firstLine(added.text), "1 match for \"amount 1\" in Agent Test App") << added.text;
    EXPECT_EQ(firstLine(call("find_element", R"({"query":"press me"})").text), button);
    EXPECT_NE(lineWith(call("ui_tree").text, "Amount 1"), "");
}

// A menu item whose work keeps the app busy once its menu has closed, in a GTK and a Qt app: the searches right
// after its press wait for the app, rather than report what it left unanswered as absent.
TEST_F(DesktopToolboxOnX, SearchesRightAfterAMenuItemWaitForTheAppItKeptBusy) {
    ChildProcess::Options accessible;
    // Qt apps show themselves to the accessibility services only when asked to.
    accessible.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    ChildProcess qtApp({testing::qtTestApp, "Qt Agent Window", "qt-agent-app"}, accessible);
    ASSERT_TRUE(qtApp.waitForLine("ready"));
    const std::pair<std::string, ChildProcess*> apps[] = {{"Agent Test App", app}, {"Qt Agent App", &qtApp}};
    for (const auto& [name, process] : apps) {
        const std::string inApp = R"(,"app":")" + name + "\"}";
        const std::string found = "1 match for \"total\" in " + name;
        ASSERT_EQ(firstLine(untilShows("find_element", R"({"query":"total")" + inApp, "1 match").text), found);
        const ToolResult item = call("find_element", R"({"query":"recalculate","role":"AXMenuItem")" + inApp);
        const int id = idIn(lineWith(item.text, "Recalculate"));
        ASSERT_NE(id, 0) << item.text;
        EXPECT_EQ(call("press_element", "{\"id\":" + std::to_string(id) + "}").text,
                  "performed AXPress on element " + std::to_string(id));
        const ToolResult busy = call("find_element", R"({"query":"total")" + inApp);
        EXPECT_EQ(firstLine(busy.text), found) << busy.text;
        EXPECT_TRUE(process->waitForLine("recalculated")) << name;
    }
    call("focus_app", R"({"app":"Agent Test App"})");
}

TEST_F(DesktopToolboxOnX, TypedAndSetTextsAreReadBack) {
    const ToolResult tree = untilShows("ui_tree", "{}", "AXTextField");
    const std::string field = lineWith(tree.text, "AXTextField");
    ASSERT_FALSE(field.empty()) << tree.text;
    const auto [x, y] = centreOf(field);
    EXPECT_FALSE(call("click", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}").isError);
    const ToolResult typed = call("type_text", R"({"text":"Héllo agents"})");
    EXPECT_FALSE(typed.isError) << typed.text;
    EXPECT_TRUE(app->waitForLine("entry Héllo agents"));
    const ToolResult afterTyping = untilShows("find_element", R"({"query":"Héllo","role":"AXTextField"})", "Héllo");
    EXPECT_NE(afterTyping.text.find("value=\"Héllo agents\""), std::string::npos) << afterTyping.text;

    const int id = idIn(lineWith(afterTyping.text, "AXTextField"));
    const ToolResult set = call("set_element_value", "{\"id\":" + std::to_string(id) + R"(,"value":"replaced"})");
    EXPECT_EQ(set.text, "set element " + std::to_string(id) + "'s value");
    EXPECT_TRUE(app->waitForLine("entry replaced"));
    EXPECT_NE(untilShows("ui_tree", "{}", "value=\"replaced\"").text.find("value=\"replaced\""), std::string::npos);
}

TEST_F(DesktopToolboxOnX, AppsAreListedLaunchedAndFocused) {
    const ToolResult listed = untilShows("list_apps", "{}", "Agent Test App");
    EXPECT_EQ(lineWith(listed.text, "Agent Test App"), "Agent Test App (agent-test-app), frontmost, 1 window")
        << listed.text;

    const ToolResult opened = call("open_app", R"({"app":"Second Agent App"})");
    EXPECT_EQ(opened.text, "opened Second Agent App") << opened.text;
    EXPECT_EQ(lineWith(untilShows("list_apps", "{}", "Second Agent App (second-agent-app), frontmost").text,
                       "Second Agent App"),
              "Second Agent App (second-agent-app), frontmost, 1 window");

    const ToolResult focused = call("focus_app", R"({"app":"agent test","window":"test window"})");
    EXPECT_EQ(focused.text, "Agent Test App is frontmost, window \"Agent Test Window\" raised");
    EXPECT_EQ(lineWith(call("list_apps").text, "Agent Test App"), "Agent Test App (agent-test-app), frontmost, 1 window");
    EXPECT_EQ(call("open_app", R"({"app":"agent-test-app"})").text, "Agent Test App is frontmost")
        << "a running app is focused, not launched again";
    const ToolResult second = call("focus_app", R"({"app":"Second Agent App"})");
    EXPECT_EQ(second.text, "Second Agent App is frontmost");
    call("focus_app", R"({"app":"Agent Test App"})");
}

// The descriptors this process has open now.
std::set<int> openDescriptors() {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
    }
    return open;
}

// An agent's session, the X connections, the accessibility bus, the typing keys: whatever the server opens is
// close-on-exec, and a launched app starts with its three standard streams alone all the same.
TEST_F(DesktopToolboxOnX, LaunchedAppsInheritNoDescriptorOfTheServer) {
    std::filesystem::remove(descriptorList());
    const std::set<int> before = openDescriptors();
    const auto second = tokens->issue("Second");
    AgentClient other(socketPath());
    ASSERT_EQ(other.hello(second.token), R"({"agent":"Second","quillmoor":"welcome"})");
    for (const auto& [tool, arguments] : {std::pair<std::string, std::string>{"screenshot", "{}"},
                                          {"list_apps", "{}"},
                                          {"find_element", R"({"query":"press"})"},
                                          {"move_pointer", R"({"x":1200,"y":700})"}}) {
        const ToolResult result = callOn(other, tool, arguments);
        EXPECT_FALSE(result.isError) << tool << ": " << result.text;
    }
    for (const int fd : openDescriptors()) {
        if (before.count(fd)) continue;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC)
            << "descriptor " << fd << " (" << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))
            << ") is not close-on-exec";
    }

    EXPECT_EQ(callOn(other, "open_app", R"({"app":"Descriptor Lister"})").text, "opened Descriptor Lister");
    ASSERT_TRUE(testing::eventually([] { return std::filesystem::exists(descriptorList()); }));
    std::ifstream listed(descriptorList());
    std::string descriptors;
    std::getline(listed, descriptors);
    EXPECT_EQ(descriptors, "0 1 2");
}

TEST_F(DesktopToolboxOnX, TheClipboardIsReadAndWritten) {
    const ToolResult set = call("set_clipboard", R"({"text":"from the agent ✓"})");
    EXPECT_EQ(set.text, "clipboard set");
    EXPECT_EQ(XclipClipboard().text(), "from the agent ✓");
    EXPECT_EQ(call("get_clipboard").text, "from the agent ✓");
}

TEST_F(DesktopToolboxOnX, TheWindowsMenuBarIsListedApartWhenAsked) {
    const ToolResult inside = untilShows("ui_tree", R"({"app":"Agent Test App"})", "AXMenuBar");
    const std::string nested = lineWith(inside.text, "AXMenuBar");
    ASSERT_EQ(nested.rfind("  [", 0), 0u) << "listed inside its window:\n" << inside.text;

    const ToolResult apart = call("ui_tree", R"({"app":"Agent Test App","include_menu_bar":true})");
    ASSERT_FALSE(apart.isError) << apart.text;
    const std::string section = "\nMenu bar:\n[" + std::to_string(idIn(nested)) + "] AXMenuBar";
    const auto at = apart.text.find(section);
    ASSERT_NE(at, std::string::npos) << apart.text;
    EXPECT_EQ(apart.text.find("AXMenuBar"), at + section.size() - 9) << "listed once, after its window";
    EXPECT_EQ(lineWith(apart.text.substr(at), "\"File\"").rfind("  [", 0), 0u) << apart.text;
}

TEST_F(DesktopToolboxOnX, FailuresAreToolErrorsWithTheirTexts) {
    const struct {
        std::string tool, arguments, text;
    } cases[] = {
        {"click", R"({"x":5000,"y":10})", "(5000, 10) is outside the 1280x800 screenshot."},
        {"press_element", R"({"id":999999})", "no element 999999; list the UI with ui_tree or find_element first"},
        {"open_app", R"({"app":"No Such Program"})",
         "No app named \"No Such Program\" in /Applications, /System/Applications or ~/Applications, and no app has "
         "that bundle identifier."},
    };
    for (const auto& c : cases) {
        const ToolResult result = call(c.tool, c.arguments);
        EXPECT_TRUE(result.isError) << c.tool;
        EXPECT_EQ(result.text, c.text);
    }
    const ToolResult missing = call("focus_app", R"({"app":"Nope"})");
    EXPECT_TRUE(missing.isError);
    EXPECT_EQ(missing.text.rfind("No running app matches \"Nope\". Running: ", 0), 0u) << missing.text;
    EXPECT_NE(missing.text.find("Agent Test App"), std::string::npos);
}

// With the screen's only output switched off nothing shows: a point has nothing to land on, and a screenshot
// nothing to show. Both say so; once the output is back both act again.
TEST_F(DesktopToolboxOnX, WithTheOnlyOutputOffPointsAndScreenshotsSayThereIsNoDisplay) {
    const std::string x = "xrandr --display " + server->displayName();
    std::istringstream listing(testing::runCommand(x + " --current 2>&1").output);
    std::string output;
    for (std::string line; std::getline(listing, line) && output.empty();)
        if (line.find(" connected") != std::string::npos) output = line.substr(0, line.find(' '));
    ASSERT_FALSE(output.empty()) << "no connected output";
    const auto displays = desktop->displayList();
    struct SwitchedOff {
        std::string on;
        ~SwitchedOff() { testing::runCommand(on); }
    } switchedOff{x + " --output " + output + " --auto 2>&1"};
    testing::runCommand(x + " --output " + output + " --off 2>&1");
    ASSERT_TRUE(testing::eventually([&] { return displays->displays().empty(); })) << "the output stayed on";

    const std::string refusal =
        "There is no display to act on: every screen of this computer is switched off or unplugged.";
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"click", R"({"x":5,"y":5})"}, {"move_pointer", R"({"x":0,"y":0})"}, {"screenshot", "{}"}}) {
        const ToolResult result = call(tool, arguments);
        EXPECT_TRUE(result.isError) << tool;
        EXPECT_EQ(result.text, refusal) << tool;
    }

    testing::runCommand(switchedOff.on);
    ASSERT_TRUE(testing::eventually([&] { return displays->displays().size() == 1; })) << "the output stayed off";
    EXPECT_FALSE(call("move_pointer", R"({"x":5,"y":5})").isError);
}

const std::string lockedText = "The Mac's screen is locked. Someone has to unlock it; agents are not allowed to.";

TEST_F(DesktopToolboxOnX, ABlankScreenSaverIsNoLock) {
    const std::string xset = "xset -display " + server->displayName() + " s ";
    ASSERT_EQ(std::system((xset + "activate").c_str()), 0);
    for (const char* tool : {"list_apps", "screenshot", "get_clipboard"}) {
        const ToolResult result = call(tool);
        EXPECT_FALSE(result.isError) << tool << ": " << result.text;
    }
    ASSERT_EQ(std::system((xset + "reset").c_str()), 0);
}

// An open menu holds the keyboard for as long as it stays open, which is no lock: agents work with menus.
TEST_F(DesktopToolboxOnX, AnOpenMenuIsNoLock) {
    const ToolResult file = untilShows("find_element", R"({"query":"file","role":"AXMenu","app":"Agent Test App"})", "File");
    const int id = idIn(lineWith(file.text, "File"));
    ASSERT_NE(id, 0) << file.text;
    EXPECT_FALSE(call("press_element", "{\"id\":" + std::to_string(id) + "}").isError);
    ASSERT_TRUE(testing::eventually([&] { return !keyboardFree(); })) << "the menu holds the keyboard";
    std::this_thread::sleep_for(X11LockerProbe::grabMoment + 500ms);
    for (const char* tool : {"list_apps", "screenshot", "get_clipboard"}) {
        const ToolResult result = call(tool);
        EXPECT_FALSE(result.isError) << tool << ": " << result.text;
    }
    EXPECT_FALSE(call("key", R"({"keys":"escape"})").isError);
    EXPECT_TRUE(testing::eventually([&] { return keyboardFree(); })) << "the menu closed";
}

// A locker that covers the screen, and one that shows nothing and only holds the keyboard: either grab, held
// for more than a moment, is a lock.
TEST_F(DesktopToolboxOnX, AScreenLockerLocksEveryToolUntilItLetsGo) {
    for (const auto shows : {testing::ScreenLocker::Shows::coveringWindow, testing::ScreenLocker::Shows::nothing}) {
        {
            testing::ScreenLocker locker(server->displayName(), shows);
            ASSERT_TRUE(locker.holdsKeyboard());
            for (const auto& [tool, arguments] : {std::pair<std::string, std::string>{"list_apps", "{}"},
                                                  {"screenshot", "{}"},
                                                  {"get_clipboard", "{}"},
                                                  {"move_pointer", R"({"x":10,"y":10})"}}) {
                const ToolResult result = call(tool, arguments);
                EXPECT_TRUE(result.isError) << tool;
                EXPECT_EQ(result.text, lockedText) << tool;
            }
        }
        // The server lets go of a grab once it has handled the locker's leaving.
        ASSERT_TRUE(testing::eventually([&] { return keyboardFree(); }));
        EXPECT_FALSE(call("list_apps").isError);
    }
}

TEST_F(DesktopToolboxOnX, TheSessionsLockedHintLocksEveryTool) {
    logind->setLocked(true);
    for (const char* tool : {"list_apps", "screenshot", "get_clipboard"}) EXPECT_EQ(call(tool).text, lockedText) << tool;
    logind->setLocked(false);
    EXPECT_FALSE(call("list_apps").isError);
}

TEST_F(DesktopToolboxOnX, MovesAndClicksLandOnTheAskedPixel) {
    // The grid is the display here, pixel for pixel; the right-hand part of the desktop holds no window.
    std::vector<std::pair<int, int>> asked, landed;
    for (int x = 0; x < 1280; x += 7) {
        const int y = (x * 13) % 800;
        asked.emplace_back(x, y);
        ASSERT_FALSE(call("move_pointer", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}").isError);
        landed.push_back(pointer());
    }
    for (const auto& [x, y] : {std::pair{333, 444}, std::pair{1001, 777}, std::pair{1279, 799}}) {
        asked.emplace_back(x, y);
        ASSERT_FALSE(call("click", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}").isError);
        landed.push_back(pointer());
    }
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(landed[i], asked[i]) << "the pointer asked to " << asked[i].first << "," << asked[i].second;
}

TEST_F(DesktopToolboxOnX, ASpinButtonTakesItsValueAtOnce) {
    const ToolResult found =
        untilShows("find_element", R"({"query":"Count","role":"AXIncrementor","app":"Agent Test App"})", "Count");
    const int id = idIn(lineWith(found.text, "AXIncrementor"));
    ASSERT_NE(id, 0) << found.text;
    const ToolResult set = call("set_element_value", "{\"id\":" + std::to_string(id) + R"(,"value":"7"})");
    EXPECT_EQ(set.text, "set element " + std::to_string(id) + "'s value");
    EXPECT_TRUE(app->waitForLine("spin 7")) << "the value changed, not only the text";
    const ToolResult notANumber = call("set_element_value", "{\"id\":" + std::to_string(id) + R"(,"value":"seven"})");
    EXPECT_TRUE(notANumber.isError) << notANumber.text;
}

TEST_F(DesktopToolboxOnX, TypingACharacterNoKeyCanTypeFailsAndSaysWhere) {
    const ToolResult typed = call("type_text", R"({"text":"ok\u0001more"})");
    EXPECT_TRUE(typed.isError);
    EXPECT_EQ(typed.text, "Could not type \"\xEF\xBF\xBD\" (U+0001), character 3 of 7, so typing stopped there; the 2 "
                          "before it were typed.");
}

TEST_F(DesktopToolboxOnX, OneAgentsSlowCallHoldsUpNoOtherAgentsCalls) {
    const auto second = tokens->issue("Second");
    AgentClient other(socketPath());
    ASSERT_EQ(other.hello(second.token), R"({"agent":"Second","quillmoor":"welcome"})");

    // The first agent's launch stays under way until the gate opens.
    workspace->close();
    workspace->resetArrivals();
    send(*client, "open_app", R"({"app":"Slow Agent App"})");
    ASSERT_TRUE(workspace->awaitArrivals(1));

    // Meanwhile the other agent looks, reads, clicks and opens an app of its own.
    for (const auto& [tool, arguments] : {std::pair<std::string, std::string>{"screenshot", "{}"},
                                          {"list_apps", "{}"},
                                          {"get_clipboard", "{}"},
                                          {"click", R"({"x":1200,"y":700})"}}) {
        const ToolResult result = callOn(other, tool, arguments);
        EXPECT_FALSE(result.isError) << tool << ": " << result.text;
    }
    send(other, "open_app", R"({"app":"Other Slow Agent App"})");
    EXPECT_TRUE(workspace->awaitArrivals(2)) << "opening apps is not taken one at a time";

    workspace->open();
    EXPECT_EQ(readResult(*client).text, "opened Slow Agent App");
    EXPECT_EQ(readResult(other).text, "opened Other Slow Agent App");
}

} // namespace
} // namespace quillmoor
