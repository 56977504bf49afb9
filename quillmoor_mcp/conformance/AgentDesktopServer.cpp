// A running agent service on a desktop of its own, wired as the program wires it, for the SDK run of every
// tool: a private X server (Xorg with the dummy driver where it runs, so that the agents get a display of their
// own; Xvfb otherwise), a window manager, a session bus with the accessibility services, a small GTK app, the
// desktop toolbox and the agents' display. It prints {"display": <server kind>, "socket": <path>, "tokens":
// [two agents' tokens]} on one line, serves until its standard input ends, then gives everything back.

#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/core/XclipClipboard.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/PrivateXServer.hpp"
#include "protocol/wire/Json.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

using namespace quillmoor;
using namespace std::chrono_literals;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::PrivateXServer;

const std::string testApp = QUILLMOOR_GTK_TEST_APP;

std::unique_ptr<PrivateXServer> startXServer(std::string& kind) {
    try {
        kind = "xorg";
        return std::make_unique<PrivateXServer>(PrivateXServer::Kind::xorgDummy, 1920, 1080);
    } catch (const std::exception& error) {
        std::cerr << "desktop server: no Xorg here (" << error.what() << "), using Xvfb\n";
    }
    kind = "xvfb";
    return std::make_unique<PrivateXServer>(PrivateXServer::Kind::xvfb, 1920, 1080);
}

// The processes of the desktop, stopped in reverse order when it goes.
struct DesktopProcesses {
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<quillmoor::testing::WindowManager> windowManager;
    std::unique_ptr<ChildProcess> app;
    std::string kind;

    bool start(const std::filesystem::path& folder) {
        server = startXServer(kind);
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        ::setenv("QUILLMOOR_DISPLAYD", QUILLMOOR_DISPLAYD_PATH, 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        bus = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                      "--print-address=1"});
        const auto address = bus->readLine(std::chrono::steady_clock::now() + 10s);
        if (!address) return false;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        // The window manager runs before the app's window comes: one still starting up may leave it unmanaged.
        windowManager = std::make_unique<quillmoor::testing::WindowManager>(server->displayName());
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", testApp, "Agent Test Window", "agent-test-app"});
        return app->waitForLine("ready") && windowManager->activatesWindowOf(app->pid());
    }
};

void writeDesktopEntry(const std::filesystem::path& folder) {
    const auto applications = folder / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "agent-test-app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Agent Test App\nExec=/usr/bin/python3 " << testApp
        << " \"Agent Test Window\" agent-test-app\nStartupWMClass=agent-test-app\n";
}

std::shared_ptr<AgentService> makeService(const std::shared_ptr<X11Desktop>& desktop, AgentTokens& tokens,
                                          const std::string& socketPath) {
    AgentService::Environment environment;
    environment.tokens = &tokens;
    environment.socketPath = socketPath;
    environment.makeToolbox = desktopToolboxFactory(desktop, AtspiAccessibility::open(),
                                                    std::make_shared<quillmoor::testing::XclipClipboard>());
    environment.makeDisplay = desktopDisplayFactory(desktop);
    auto service = AgentService::make(true, true, [] { return true; }, environment);
    service->onEvent = [](const AgentEvent& event) {
        if (const auto* log = event.as<AgentEvent::Log>()) std::cerr << "desktop server: " << log->text << "\n";
    };
    return service;
}

int serve(const std::filesystem::path& folder) {
    writeDesktopEntry(folder);
    DesktopProcesses processes;
    if (!processes.start(folder)) {
        std::cerr << "desktop server: the desktop did not come up\n";
        return 1;
    }
    auto desktop = X11Desktop::open(processes.server->displayName());
    AgentTokens tokens(folder / "agents");
    const auto first = tokens.issue("first");
    const auto second = tokens.issue("second");
    const std::string socketPath = (folder / "agent.sock").string();
    auto service = makeService(desktop, tokens, socketPath);
    service->start();
    if (!service->listener()->isListening()) return 1;

    Json ready = Json::object();
    ready["display"] = processes.kind;
    ready["socket"] = socketPath;
    ready["tokens"] = Json::array({first.token, second.token});
    std::cout << ready.dump() << std::endl;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    service->closeAllSessions();
    service->listener()->stop();
    service->display()->giveBack("Vantory Server quitting");
    return 0;
}

} // namespace

int main() {
    char pattern[] = "/tmp/qdesktop.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path folder = pattern;
    int status = 1;
    try {
        status = serve(folder);
    } catch (const std::exception& error) {
        std::cerr << "desktop server: " << error.what() << "\n";
    }
    std::filesystem::remove_all(folder);
    return status;
}
