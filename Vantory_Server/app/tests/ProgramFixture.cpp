#include "Vantory_Server/app/tests/ProgramFixture.hpp"

#include "Vantory_Server/ui/MainWindow.hpp"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace quillmoor::testing {

using namespace std::chrono_literals;

namespace {

const std::filesystem::path programFolder = std::filesystem::path(QUILLMOOR_SERVER_PATH).parent_path();

/// Whether a tray holds the selection by which a program finds the tray of the first screen of `display`.
bool trayServes(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    auto* owner = atom ? xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                                       nullptr)
                       : nullptr;
    const bool serves = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    xcb_disconnect(connection);
    return serves;
}

} // namespace

std::string said(ServerProcess& server) {
    // What the program writes within a second more joins what it wrote before.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (server.readLine(deadline)) {
    }
    std::string text;
    for (const auto& line : server.lines()) text += line + "\n";
    return text;
}

std::string mcpInitialize(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
           R"("clientInfo":{"name":"test","version":"1"}}})"
           "\n";
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, count);
        ::pclose(pipe);
    }
    return text;
}

SessionBus startSessionBus(const PrivateXServer& display, const std::filesystem::path& runtimeFolder) {
    std::filesystem::create_directories(runtimeFolder);
    ::chmod(runtimeFolder.c_str(), 0700);
    SessionBus bus;
    bus.daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "DISPLAY=" + display.displayName(), "XDG_RUNTIME_DIR=" + runtimeFolder.string(),
        "dbus-daemon", "--session", "--nofork", "--print-address=1"});
    bus.address = bus.daemon->readLine(std::chrono::steady_clock::now() + 30s).value_or("");
    return bus;
}

void Program::SetUp() {
    char pattern[] = "/tmp/qprogram.XXXXXX";
    folder_ = ::mkdtemp(pattern);
    display_ = std::make_unique<PrivateXServer>(displayKind_, displayWidth_, displayHeight_);
    auto bus = startSessionBus(*display_, folder_ / "run");
    bus_ = std::move(bus.daemon);
    busAddress_ = bus.address;
    ASSERT_FALSE(busAddress_.empty()) << "no session bus";
    mark_ = std::to_string(std::random_device()());
    install();
    writeSettings({});
}

void Program::setUpOnXorgDummy(int width, int height) {
    displayKind_ = PrivateXServer::Kind::xorgDummy;
    displayWidth_ = width;
    displayHeight_ = height;
    try {
        Program::SetUp();
    } catch (const std::exception& error) {
        GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << error.what();
    }
}

void Program::TearDown() {
    tray_.reset();
    windowManager_.reset();
    std::filesystem::remove_all(folder_);
}

void Program::writeSettings(const std::string& more) {
    std::filesystem::create_directories(folder_ / "config" / "Quillmoor");
    std::ofstream(folder_ / "config" / "Quillmoor" / "defaults.json") << R"({"host.port": )" << port_ << more << "}";
}

void Program::install() {
    std::filesystem::create_directories(folder_ / "bin");
    for (const char* name : {"vantory-server", "quillmoor-displayd", "quillmoor-mcp"}) {
        std::error_code error;
        std::filesystem::create_hard_link(programFolder / name, folder_ / "bin" / name, error);
        if (error) std::filesystem::copy_file(programFolder / name, folder_ / "bin" / name);
    }
}

std::map<std::string, std::string> Program::environment() const {
    return {
        {"DISPLAY", display_->displayName()}, {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"XDG_DATA_HOME", folder_ / "data"},  {"XDG_CONFIG_HOME", folder_ / "config"},
        {"XDG_RUNTIME_DIR", folder_ / "run"}, {"QT_QPA_PLATFORM", "xcb"},
        {"HOME", folder_},                    {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"QUILLMOOR_TEST_MARK", mark_},
    };
}

std::unique_ptr<ServerProcess> Program::launch(std::map<std::string, std::string> extra) {
    auto environment = this->environment();
    for (auto& [name, value] : extra) environment[name] = std::move(value);
    return std::make_unique<ServerProcess>(std::vector<std::string>{program("vantory-server")}, environment,
                                           std::vector<std::string>{"QUILLMOOR_SNAPSHOT", "AT_SPI_BUS_ADDRESS"});
}

std::vector<pid_t> Program::markedProcesses() const {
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

std::vector<pid_t> Program::running(const std::string& name) const {
    std::vector<pid_t> found;
    for (const pid_t pid : markedProcesses()) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && executable == program(name)) found.push_back(pid);
    }
    return found;
}

std::string Program::onDisplay(const std::string& command) const {
    return output("DISPLAY=" + display_->displayName() + " " + command);
}

void Program::readAccessibilityOfTheProgram() const {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
    ::setenv("DISPLAY", display_->displayName().c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
}

void Program::startWindowManager() {
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "DISPLAY=" + display_->displayName(), "openbox", "--sm-disable"});
    ASSERT_TRUE(patiently([&] {
        return onDisplay("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    })) << "openbox did not start";
}

void Program::startTray() {
    tray_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "DISPLAY=" + display_->displayName(), "trayer", "--edge", "top", "--align", "right",
        "--widthtype", "pixel", "--width", "100", "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(patiently([&] { return !onDisplay("xdotool search --classname '^trayer$' 2>/dev/null").empty(); }));
    // The tray shows its window before it takes the selection: a program started in between finds no tray.
    ASSERT_TRUE(patiently([&] { return trayServes(display_->displayName()); })) << "the tray took no icons";
}

std::optional<bool> Program::embedded(const std::string& window) const {
    const std::string info = onDisplay("xwininfo -stats -children -id " + window);
    const auto parent = info.find("Parent window id: ");
    if (parent == std::string::npos || info.find("IsViewable") == std::string::npos) return std::nullopt;
    const std::string parentId = info.substr(parent + 18, info.find(' ', parent + 18) - parent - 18);
    if (onDisplay("xwininfo -root").find("Window id: " + parentId + " ") != std::string::npos) return false;
    // A window manager puts each window it manages in a frame of its own, and marks it managed.
    return onDisplay("xprop -id " + window + " WM_STATE 2>/dev/null").find("window state") == std::string::npos;
}

std::optional<std::string> Program::iconInTray() const {
    std::istringstream windows(onDisplay("xdotool search --classname '^vantory-server$' 2>/dev/null"));
    for (std::string window; windows >> window;)
        if (embedded(window).value_or(false)) return window;
    return std::nullopt;
}

std::vector<std::string> Program::shownWindows(const std::string& criteria) const {
    std::vector<std::string> shown;
    std::istringstream windows(onDisplay("xdotool search --onlyvisible " + criteria + " 2>/dev/null"));
    for (std::string window; windows >> window;)
        if (embedded(window) == false) shown.push_back(window);
    return shown;
}

Program::Geometry Program::geometryOf(const std::string& window) const {
    std::istringstream lines(onDisplay("xdotool getwindowgeometry --shell " + window));
    std::map<std::string, int> values;
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

bool Program::showsMainWindow() const {
    const auto titled = shownWindows("--name '^Vantory Server$'");
    return std::any_of(titled.begin(), titled.end(), [&](const std::string& window) {
        const Geometry geometry = geometryOf(window);
        return geometry.width == MainWindow::windowSize.width() && geometry.height == MainWindow::windowSize.height();
    });
}

bool Program::focusIsIn(const std::string& title) const {
    std::istringstream focused(onDisplay("xdotool getwindowfocus 2>/dev/null"));
    std::string window;
    focused >> window;
    const auto candidates = shownWindows("--name '" + title + "'");
    return !window.empty() && std::find(candidates.begin(), candidates.end(), window) != candidates.end();
}

} // namespace quillmoor::testing
