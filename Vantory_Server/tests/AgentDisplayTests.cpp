// The agents' own display made through the agent service's toolbox hooks, by the real quillmoor-displayd on a
// private Xorg with the dummy driver, mirrored by the real desktop arrangement; the idle give-back on a manual
// clock. The toolbox is a recording one: it runs the service's hooks as a toolbox does.

#include "Vantory_Server/agents/AgentDisplay.hpp"
#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/tests/support/AgentClient.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/JSONValue.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "testing/PngDecode.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/runtime/SystemClock.hpp"
#include "platform/screen/WindowAccess.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11ArrangementRepair.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/DisplayRectPrinting.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/Recorder.hpp"
#include "testing/RunCommand.hpp"
#include "protocol/wire/Base64.hpp"
#include "testing/FakePower.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::runCommand;
using testing::PrivateXServer;
using testing::ScopedEnv;

/// What the display answers a viewer about to watch, waited for with a limit far above need.
std::optional<std::uint32_t> watchedBy(AgentDisplayControl& display) {
    auto answered = std::make_shared<std::promise<std::optional<std::uint32_t>>>();
    auto answer = answered->get_future();
    display.viewerWillWatch([answered](std::optional<std::uint32_t> watched) { answered->set_value(watched); });
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
    return answer.get();
}

// The toolbox's side of the hooks: the service hands them over when it makes the toolbox.
class HookToolbox final : public AgentToolbox {
public:
    explicit HookToolbox(AgentToolboxHooks hooks) : hooks(std::move(hooks)) {}
    ScreenSpace screenSpace() override { return ScreenSpace{1280, 800}; }
    void perform(const AgentAction&, std::stop_token, PerformDone done) override {
        hooks.prepare([done = std::move(done)] { done(std::nullopt, nullptr); });
    }
    void screenshot(ScreenshotDone done) override {
        hooks.prepare([done = std::move(done)] { done(AgentScreenshot{Bytes{0x89}, {1280, 800}}, nullptr); });
    }
    AgentToolboxHooks hooks;
};

// The agents' display on a private X server, made through an agent service as the host makes it.
class AgentDisplayOnX : public ::testing::Test {
protected:
    AgentDisplayOnX() { std::filesystem::create_symlink(QUILLMOOR_DISPLAYD_PATH, helperPath()); }

    void start(PrivateXServer::Kind kind, bool wantsOwnDisplay = true, int width = 1024, int height = 768) {
        try {
            server = std::make_unique<PrivateXServer>(kind, width, height);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the X server cannot start here: " << error.what();
        }
        displayVariable.emplace("DISPLAY", server->displayName());
        desktop = X11Desktop::open(server->displayName(), Clock::system());
        tokens = std::make_unique<AgentTokens>(folder.path() / "agents");

        AgentService::Environment environment;
        environment.tokens = tokens.get();
        environment.socketPath = (folder.path() / "agent.sock").string();
        environment.clock = clock;
        environment.makeToolbox = [this](AgentToolboxHooks hooks) -> std::shared_ptr<AgentToolbox> {
            if (desktopToolbox)
                return desktopToolboxFactory(desktop, AtspiAccessibility::open(), nullptr)(std::move(hooks));
            toolbox = std::make_shared<HookToolbox>(std::move(hooks));
            return toolbox;
        };
        environment.makeDisplay = AgentDisplay::factory(parts());
        service = AgentService::make(true, wantsOwnDisplay, [] { return false; }, std::move(environment));
        display = std::dynamic_pointer_cast<AgentDisplay>(service->display());
        ASSERT_TRUE(display);
        service->onEvent = [this](const AgentEvent& event) {
            if (const auto* log = event.as<AgentEvent::Log>()) logs.add(log->text);
        };
        service->start();
    }

    AgentDisplay::Environment parts() {
        AgentDisplay::Environment parts;
        parts.displays = desktop->displayList();
        parts.configurator = desktop->displayConfigurator();
        parts.windows = desktop->windowAccess();
        parts.power = power;
        parts.virtualDisplays = desktop->virtualDisplayDriver();
        parts.clock = clock;
        parts.waitClock = Clock::system();
        parts.makeArrangementMark = [desktop = desktop] { return desktop->makeArrangementMark(); };
        return parts;
    }

    /// Lights a second physical screen, 1920 × 1080, to the right of the first.
    void addSecondScreen() {
        std::istringstream listing(xrandr());
        std::vector<std::string> outputs;
        for (std::string line; std::getline(listing, line);)
            if (!line.empty() && line[0] != ' ' && line.rfind("Screen", 0) != 0) outputs.push_back(line.substr(0, line.find(' ')));
        ASSERT_GE(outputs.size(), 2u);
        const std::string x = "xrandr --display " + server->displayName();
        runCommand(x + " --newmode second 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync 2>&1");
        runCommand(x + " --addmode " + outputs[1] + " second 2>&1");
        runCommand(x + " --output " + outputs[1] + " --mode second --right-of " + outputs[0] + " 2>&1");
        ASSERT_TRUE(testing::eventually([&] { return desktop->displayList()->displays().size() >= 2; })) << xrandr();
        ASSERT_EQ(desktop->displayList()->displays().size(), 2u) << xrandr();
    }

    void TearDown() override {
        if (display) display->giveBack("Vantory Server quitting");
        service.reset();
        display.reset();
        desktop.reset();
    }

    /// A screenshot through the toolbox, which prepares the display first; false when it never finished.
    bool screenshot() {
        auto finished = std::make_shared<std::promise<void>>();
        auto future = finished->get_future();
        toolbox->screenshot([finished](std::optional<AgentScreenshot>, std::exception_ptr) { finished->set_value(); });
        return future.wait_for(30s) == std::future_status::ready;
    }

    /// Waits (a bounded real time) until a logged line starts with `start`; returns it.
    [[nodiscard]] std::optional<std::string> awaitLog(const std::string& start) {
        std::optional<std::string> found;
        const bool logged = logs.waitUntil([&](const std::vector<std::string>& lines) {
            for (const auto& line : lines)
                if (line.rfind(start, 0) == 0) found = line;
            return found.has_value();
        });
        return logged ? found : std::nullopt;
    }

    std::vector<std::string> agentsLines() {
        std::vector<std::string> lines;
        for (const auto& line : logs.all())
            if (line.rfind("agents: ", 0) == 0) lines.push_back(line);
        return lines;
    }

    /// Windows managed by a window manager, each standing where it asked: of another application, and the last
    /// `own` of them of this process, which plays the server here.
    void openWindows(const std::vector<DisplayRect>& frames, std::size_t own = 0) {
        manager = std::make_unique<testing::WindowManager>(server->displayName());
        auto access = desktop->windowAccess();
        for (const DisplayRect& frame : frames) {
            const bool ours = windows.size() + own >= frames.size();
            windows.push_back(std::make_unique<testing::ManagedWindow>(
                server->displayName(), testing::ManagedWindow::Options{.x = int(frame.x), .y = int(frame.y),
                                                                       .width = int(frame.width),
                                                                       .height = int(frame.height),
                                                                       .pid = ours ? ::getpid() : owner.pid()}));
            auto& window = *windows.back();
            ASSERT_TRUE(testing::eventually([&] {
                const auto now = access->frame(window.id());
                return window.framed() && now && now->x == frame.x && now->y == frame.y;
            })) << "the window never stood where it asked";
        }
    }

    std::vector<std::optional<DisplayRect>> windowFrames() {
        std::vector<std::optional<DisplayRect>> frames;
        for (const auto& window : windows) frames.push_back(desktop->windowAccess()->frame(window->id()));
        return frames;
    }

    /// Whether every window lies wholly inside `area` within a bounded real time.
    [[nodiscard]] bool windowsSettleInside(const DisplayRect& area) {
        return testing::eventually([&] {
            const auto frames = windowFrames();
            return std::all_of(frames.begin(), frames.end(), [&](const std::optional<DisplayRect>& f) {
                return f && f->x >= area.x && f->y >= area.y && f->x + f->width <= area.x + area.width &&
                       f->y + f->height <= area.y + area.height;
            });
        });
    }

    /// Whether the computer is let sleep again within a bounded real time: the log line comes just before.
    bool powerReleased() {
        return testing::eventually([&] { return power->holding() == 0; });
    }

    std::string xrandr() {
        return runCommand("xrandr --display " + server->displayName() + " --current 2>&1").output;
    }

    /// The quillmoor-displayd this process started, if one runs.
    std::optional<pid_t> helperChild() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream children(task.path() / "children");
            pid_t pid;
            while (children >> pid) {
                std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
                std::string comm;
                std::getline(name, comm);
                if (comm.rfind("quillmoor-displ", 0) == 0) return pid;
            }
        }
        return std::nullopt;
    }

    /// The helper the session starts: the real one, until a test puts something else at this path. The variable
    /// naming it is set once, before any thread of the test reads the environment, and kept to the end.
    std::filesystem::path helperPath() const { return folder.path() / "quillmoor-displayd"; }

    testing::TempFolder folder;
    ScopedEnv helperVariable{"QUILLMOOR_DISPLAYD", helperPath().string()};
    std::optional<ScopedEnv> displayVariable;
    std::unique_ptr<PrivateXServer> server;
    std::shared_ptr<X11Desktop> desktop;
    std::unique_ptr<AgentTokens> tokens;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<testing::FakePower> power = std::make_shared<testing::FakePower>();
    std::shared_ptr<HookToolbox> toolbox;
    /// The desktop's own toolbox instead of the recording one.
    bool desktopToolbox = false;
    std::shared_ptr<AgentDisplay> display;
    std::shared_ptr<AgentService> service;

    testing::Recorder<std::string> logs;
    std::unique_ptr<testing::WindowManager> manager;
    testing::Sleeper owner;
    std::vector<std::unique_ptr<testing::ManagedWindow>> windows;
};

const std::string madeLine = "agents: working on their own 1280×800 display, mirrored on the Mac's screen";
const std::string idleLine = "agents: gave their display back (no agent activity for 5 minutes)";

TEST_F(AgentDisplayOnX, AScreenshotMakesAMirroredDisplayThatFiveIdleMinutesGiveBack) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    const std::string before = xrandr();

    ASSERT_TRUE(screenshot());
    EXPECT_EQ(awaitLog("agents: working"), madeLine);
    const auto made = toolbox->hooks.workingDisplay();
    ASSERT_TRUE(made);
    EXPECT_EQ(desktop->displayList()->mainDisplayID(), made);
    EXPECT_EQ(power->holding(), 2u);

    // Each action restarts the five minutes; a further one makes no second display.
    clock->advance(299s);
    ASSERT_TRUE(screenshot());
    clock->advance(299s);
    EXPECT_EQ(toolbox->hooks.workingDisplay(), made);
    clock->advance(1s);
    EXPECT_EQ(awaitLog("agents: gave"), idleLine);
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    EXPECT_TRUE(powerReleased());
    EXPECT_EQ(agentsLines(), (std::vector<std::string>{madeLine, idleLine}));

    // The physical screen shows its own desktop again and the helper's output is let go.
    EXPECT_EQ(xrandr(), before);
    EXPECT_FALSE(helperChild());
}

TEST_F(AgentDisplayOnX, AFailingHelperLeavesTheAgentsOnTheMainDisplayAndTheNextActionTriesAgain) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    std::filesystem::remove(helperPath());
    const std::string missing = helperPath().string();
    const std::string failed =
        "agents: could not make their display (quillmoor-displayd not found at " + missing + "); using the main display";

    ASSERT_TRUE(screenshot());
    EXPECT_EQ(awaitLog("agents: could not"), failed);
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    // The tools still run, on the main display, and the computer is kept awake all the same.
    ASSERT_TRUE(screenshot());
    EXPECT_EQ(agentsLines(), (std::vector<std::string>{failed, failed}));
    EXPECT_EQ(power->holding(), 2u);

    // Nothing to give back: no log line, but the wakefulness ends.
    display->giveBack("the last agent disconnected");
    EXPECT_EQ(agentsLines().size(), 2u);
    EXPECT_EQ(power->holding(), 0u);
}

// Xvfb has its one output and no spare one: no action starts the helper, and the refusal is told once for each
// state of the outputs, however many actions ask.
TEST_F(AgentDisplayOnX, WithoutASpareOutputNoActionStartsTheHelperAndTheRefusalIsToldOnce) {
    start(PrivateXServer::Kind::xvfbAlone);
    if (IsSkipped()) return;
    const auto started = folder.path() / "helper-started";
    const auto recording = folder.path() / "recording-helper";
    std::ofstream(recording) << "#!/bin/sh\necho started >> '" << started.string() << "'\nexec '"
                             << QUILLMOOR_DISPLAYD_PATH << "' \"$@\"\n";
    std::filesystem::permissions(recording, std::filesystem::perms::owner_all);
    std::filesystem::rename(recording, helperPath());
    const std::string refused = "agents: could not make their display (no spare output to show it on); using the "
                                "main display";

    for (int action = 0; action < 3; ++action) ASSERT_TRUE(screenshot());
    EXPECT_EQ(agentsLines(), std::vector<std::string>{refused});
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    EXPECT_FALSE(toolbox->hooks.workingDisplaySize()) << "agents are told the main display's grid";
    EXPECT_EQ(power->holding(), 2u) << "the computer is kept awake all the same";

    // The outputs change (a mode is added to the one output): the next refusal is told again, once.
    const std::string x = "xrandr --display " + server->displayName();
    runCommand(x + " --newmode agents-test 25.175 640 656 752 800 480 490 492 525 -hsync -vsync 2>&1");
    runCommand(x + " --addmode screen agents-test 2>&1");
    for (int action = 0; action < 2; ++action) ASSERT_TRUE(screenshot());
    EXPECT_EQ(agentsLines(), (std::vector<std::string>{refused, refused})) << xrandr();
    EXPECT_FALSE(std::filesystem::exists(started));
}

TEST_F(AgentDisplayOnX, AWatchingDeviceHearsOfTheEndBeforeAndAfterTheDisplayGoes) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    testing::Recorder<std::string> order;
    display->setWatchedDisplayEnding([&] {
        order.add("ending, display " + std::string(toolbox->hooks.workingDisplay() ? "present" : "gone"));
    });
    display->setWatchedDisplayEnded([&] { order.add("ended after " + logs.all().back()); });

    ASSERT_TRUE(screenshot());
    ASSERT_TRUE(awaitLog("agents: working"));
    const auto made = toolbox->hooks.workingDisplay();
    EXPECT_EQ(watchedBy(*display), made);
    EXPECT_EQ(awaitLog("agents: a device"), "agents: a device is watching their display");

    display->giveBack("Vantory Server quitting");
    EXPECT_EQ(order.all(), (std::vector<std::string>{"ending, display present",
                                               "ended after agents: gave their display back (Vantory Server quitting)"}));

    // While the viewer stays, actions make no display; once it has left they make one again.
    ASSERT_TRUE(screenshot());
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    EXPECT_EQ(power->holding(), 2u);
    EXPECT_FALSE(watchedBy(*display));
    display->viewerLeft();
    ASSERT_TRUE(screenshot());
    EXPECT_TRUE(toolbox->hooks.workingDisplay());

    // That display is not watched: giving it back calls neither hook.
    display->giveBack("the last agent disconnected");
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(AgentDisplayOnX, SwitchingTheSettingOffGivesTheDisplayBackAndKeepsAgentsOnTheMainDisplay) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    ASSERT_TRUE(screenshot());
    ASSERT_TRUE(awaitLog("agents: working"));

    display->setWantsOwnDisplay(false);
    EXPECT_EQ(awaitLog("agents: gave"), "agents: gave their display back (agents set to use the main display)");
    ASSERT_TRUE(screenshot());
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    EXPECT_EQ(agentsLines().size(), 2u);
}

TEST_F(AgentDisplayOnX, AHelperThatDiesTakesTheDisplayWithItAndTheIdleTimerStillRuns) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    ASSERT_TRUE(screenshot());
    ASSERT_TRUE(awaitLog("agents: working"));
    const auto helper = helperChild();
    ASSERT_TRUE(helper);
    ::kill(*helper, SIGKILL);

    EXPECT_EQ(awaitLog("agents: gave"), "agents: gave their display back (the display helper stopped)");
    EXPECT_FALSE(toolbox->hooks.workingDisplay());
    // The wakefulness stays until the idle timer or another give-back ends it.
    EXPECT_EQ(power->holding(), 2u);
    clock->advance(300s);
    EXPECT_TRUE(powerReleased());
}

TEST_F(AgentDisplayOnX, OnTwoScreensBothMirrorAndTheNotedWindowsComeBack) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    addSecondScreen();
    testing::WindowManager manager(server->displayName());
    testing::Sleeper owner;
    testing::ManagedWindow window(server->displayName(), {.x = 100, .y = 100, .width = 400, .height = 300,
                                                          .pid = owner.pid()});
    auto access = desktop->windowAccess();
    ASSERT_TRUE(testing::eventually([&] {
        const auto frame = access->frame(window.id());
        return frame && frame->x == 100;
    })) << "the window never reached its place";

    ASSERT_TRUE(screenshot());
    EXPECT_EQ(awaitLog("agents: working"), "agents: working on their own 1280×800 display, mirrored on the Mac's 2 screens");
    display->giveBack("the last agent disconnected");
    EXPECT_EQ(awaitLog("agents: gave"), "agents: gave their display back (the last agent disconnected), 1 window put back");
    const auto frame = access->frame(window.id());
    ASSERT_TRUE(frame);
    EXPECT_TRUE((DisplayRect{0, 0, 1024, 768}.contains(frame->x, frame->y))) << frame->x << "," << frame->y;
}

// X keeps no window inside a screen that shrinks to the agents' display: the windows of the physical screen, the
// server's own among them, are moved onto it, a window larger than it shrunk to fit, so that the agents see each
// whole; given back, each stands where it stood, at the size it had.
TEST_F(AgentDisplayOnX, TheScreensWindowsAreWhollyOnTheAgentsDisplayAndBackExactlyAfterwards) {
    desktopToolbox = true;
    start(PrivateXServer::Kind::xorgDummy, true, 1920, 1080);
    if (IsSkipped()) return;
    openWindows({{100, 80, 1500, 900}, {1400, 200, 400, 300}, {800, 300, 1000, 720}}, 1);
    const auto before = windowFrames();
    ASSERT_GT(before[0]->width, 1280);
    ASSERT_GT(before[1]->x, 1280);
    ASSERT_GT(before[2]->y + before[2]->height, 800);

    const auto agent = tokens->issue("Claude");
    testing::AgentClient client((folder.path() / "agent.sock").string());
    ASSERT_EQ(client.hello(agent.token), R"({"agent":"Claude","quillmoor":"welcome"})");
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    ASSERT_TRUE(client.readLine(20s));
    client.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})");
    ASSERT_TRUE(client.readLine(60s));
    ASSERT_EQ(awaitLog("agents: working"), madeLine);
    const auto made = display->workingDisplay();
    ASSERT_TRUE(made);
    const auto shown = desktop->displayList()->bounds(*made);
    ASSERT_EQ(shown, (DisplayRect{0, 0, 1280, 800}));
    EXPECT_TRUE(windowsSettleInside(*shown)) << "the agents' screenshot shows only part of a window";
    const auto onTheAgentsDisplay = windowFrames();
    EXPECT_EQ(onTheAgentsDisplay[0], (DisplayRect{0, 0, 1280, 800})) << "the larger window fills the display";

    display->giveBack("the last agent disconnected");
    EXPECT_EQ(awaitLog("agents: gave"), "agents: gave their display back (the last agent disconnected), 3 windows put back");
    EXPECT_TRUE(testing::eventually([&] { return windowFrames() == before; }));
    EXPECT_EQ(windowFrames(), before);
}

// Windows a person left partly past the screen's edges, on every side, the server's own among them: those whose
// corner is on the screen are pulled onto the agents' display, the others stay; given back, each stands exactly
// where it stood, not pushed inside the screen.
TEST_F(AgentDisplayOnX, WindowsPartlyPastTheScreensEdgesComeBackExactlyWhereTheyWere) {
    start(PrivateXServer::Kind::xorgDummy, true, 1920, 1080);
    if (IsSkipped()) return;
    openWindows({{61, 50, 1900, 1057},
                 {1701, 920, 400, 300},
                 {-150, 300, 500, 400},
                 {700, 900, 500, 400},
                 {300, -30, 400, 300},
                 {1500, 600, 600, 300}},
                1);
    const auto before = windowFrames();

    ASSERT_TRUE(screenshot());
    ASSERT_EQ(awaitLog("agents: working"), madeLine);
    ASSERT_TRUE(testing::eventually([&] { return windowFrames()[0] == DisplayRect{0, 0, 1280, 800}; }))
        << ::testing::PrintToString(windowFrames());

    display->giveBack("the last agent disconnected");
    EXPECT_EQ(awaitLog("agents: gave"), "agents: gave their display back (the last agent disconnected), 4 windows put back");
    EXPECT_TRUE(testing::eventually([&] { return windowFrames() == before; }));
    EXPECT_EQ(windowFrames(), before);
}

// The count says how many of the windows noted as the display was made were put back: one closed meanwhile (the
// server's main window a person closed, say) is not, and when none is left the line says no count at all.
TEST_F(AgentDisplayOnX, OnlyTheWindowsStillOpenAreCountedAsPutBack) {
    start(PrivateXServer::Kind::xorgDummy, true, 1920, 1080);
    if (IsSkipped()) return;
    openWindows({{100, 80, 600, 400}, {900, 300, 400, 300}});
    for (const char* expected : {"agents: gave their display back (the last agent disconnected), 1 window put back",
                                 "agents: gave their display back (the last agent disconnected)"}) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(screenshot());
        ASSERT_TRUE(awaitLog("agents: working"));
        windows.pop_back();
        display->giveBack("the last agent disconnected");
        EXPECT_EQ(awaitLog("agents: gave"), expected);
        logs.clear();
    }
}

// The host may be killed while the agents work on their display: what the mirror changed is marked on the X server
// for whoever outlives the host (its display helper, its next start) to put back, the windows it moved too.
TEST_F(AgentDisplayOnX, TheMirrorIsMarkedForWhoeverOutlivesTheHost) {
    start(PrivateXServer::Kind::xorgDummy, true, 1920, 1080);
    if (IsSkipped()) return;
    openWindows({{100, 80, 1500, 900}, {1400, 200, 400, 300}});
    const auto before = windowFrames();
    const auto physical = desktop->displayList()->mainDisplayID();
    ASSERT_TRUE(physical);
    ASSERT_TRUE(screenshot());
    ASSERT_TRUE(awaitLog("agents: working"));
    ASSERT_NE(desktop->displayList()->mainDisplayID(), physical);
    ASSERT_TRUE(windowsSettleInside({0, 0, 1280, 800}));

    EXPECT_EQ(X11ArrangementRepair(desktop->connection(), Clock::system()).putBackLeftBy(ProcessIdentity::self()), 1);
    EXPECT_TRUE(testing::eventually([&] {
        return desktop->displayList()->mainDisplayID() == physical &&
               desktop->displayList()->bounds(*physical) == DisplayRect{0, 0, 1920, 1080};
    }));
    EXPECT_TRUE(testing::eventually([&] { return windowFrames() == before; }));
    EXPECT_EQ(windowFrames(), before);
}

TEST_F(AgentDisplayOnX, AHelperThatNeverAnswersIsGivenUpAfterTwelveSeconds) {
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    // A session whose clock never moves never launches its helper: it never answers.
    auto waits = std::make_shared<ManualClock>();
    auto environment = parts();
    environment.waitClock = waits;
    environment.makeSession = [] {
        return DisplayHelperSession::create(0.25, 1, 8, std::make_shared<ManualClock>());
    };
    auto silent = AgentDisplay::make(true, environment);
    silent->setOnLog([this](const std::string& line) { logs.add(line); });
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    silent->prepare([finished] { finished->set_value(); });

    while (waits->pendingTimers() == 0) std::this_thread::sleep_for(1ms);
    waits->advance(11s);
    EXPECT_NE(future.wait_for(50ms), std::future_status::ready);
    waits->advance(1s);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(agentsLines(),
              (std::vector<std::string>{"agents: could not make their display (timed out); using the main display"}));
    EXPECT_FALSE(silent->workingDisplay());
    silent->giveBack("Vantory Server quitting");
    EXPECT_EQ(agentsLines().size(), 1u);
}

TEST_F(AgentDisplayOnX, TheFirstAgentIsToldTheGridOfTheDisplayItWillWorkOn) {
    desktopToolbox = true;
    start(PrivateXServer::Kind::xorgDummy);
    if (IsSkipped()) return;
    const auto agent = tokens->issue("Claude");
    testing::AgentClient client((folder.path() / "agent.sock").string());
    ASSERT_EQ(client.hello(agent.token), R"({"agent":"Claude","quillmoor":"welcome"})");

    client.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    const auto welcome = client.readLine(20s);
    ASSERT_TRUE(welcome);
    EXPECT_NE(welcome->find("Screenshots are 1280x800;"), std::string::npos) << *welcome;

    client.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})");
    const auto shot = client.readLine(60s);
    ASSERT_TRUE(shot);
    const JSONValue reply = JSONValue::parse(*shot);
    const auto image = (*reply["result"])["content"]->array().value_or(std::vector<JSONValue>{});
    ASSERT_EQ(image.size(), 1u) << *shot;
    int width = 0, height = 0;
    EXPECT_FALSE(testing::decodePng(Base64::decode(*image[0]["data"]->string()).value_or(Bytes{}), width, height).empty());
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 800);
}

TEST_F(AgentDisplayOnX, AnAsleepDisplayIsWokenAndGivenASecondBeforeTheAgentsAct) {
    start(PrivateXServer::Kind::xvfb, false);
    if (IsSkipped()) return;
    power->asleep = true;
    auto waits = std::make_shared<ManualClock>();
    auto environment = parts();
    environment.waitClock = waits;
    auto sleeping = AgentDisplay::make(false, environment);
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    sleeping->prepare([finished] { finished->set_value(); });

    while (waits->pendingTimers() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(power->holding(), 2u) << "the wakefulness, which wakes the display, comes first";
    waits->advance(999ms);
    EXPECT_NE(future.wait_for(50ms), std::future_status::ready);
    waits->advance(1ms);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);

    // Once awake and held, the next preparation waits for nothing.
    power->asleep = false;
    auto again = std::make_shared<std::promise<void>>();
    sleeping->prepare([again] { again->set_value(); });
    EXPECT_EQ(again->get_future().wait_for(10s), std::future_status::ready);
    sleeping->giveBack("Vantory Server quitting");
}

TEST(AgentDisplayWithoutAService, TheSettingIsTheOwnersAndNeedsTheDesktopsParts) {
    EXPECT_THROW(AgentDisplay::make(true, AgentDisplay::Environment{}), std::invalid_argument);
    // The service's default display makes nothing and names no display for the tools.
    MainDisplayForAgents main;
    EXPECT_FALSE(main.workingDisplay());
    EXPECT_FALSE(watchedBy(main));
}

} // namespace
} // namespace quillmoor
