// The program killed while a device has the desktop taken over or mirrored: on Xorg with the dummy driver, with a
// window manager and windows, the display helper sees the program go and puts the desktop back at once; when the
// helper is gone too, the program's next start does. Nobody connects again for it.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "testing/TestDevice.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/pairing/PairedClients.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ManagedWindow;
using testing::patiently;
using testing::said;
using testing::ServerProcess;
using testing::TestDevice;

const DisplayGeometry deviceScreen{1180, 820, 1, 60};
const std::string putBackLine = "put back the display arrangement a stopped Vantory Server left";
const std::string switchedOffLine = "switched off a virtual display a stopped helper left";

/// Whether process `pid` is stopped (by a signal), as /proc says.
bool stopped(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

class DesktopAfterCrash : public testing::Program {
protected:
    void SetUp() override {
        setUpOnXorgDummy(1920, 1080);
        if (IsSkipped()) return;
        manager_ = std::make_unique<testing::WindowManager>(display_->displayName());
        // Where a person left them: one a toolkit application's, with a border of its own; one far right, which
        // a mirrored screen of the device's size does not show.
        open({.x = 100, .y = 120, .width = 640, .height = 480});
        open({.x = 701, .y = 670, .width = 300, .height = 200, .borderWidth = 1});
        open({.x = 1302, .y = 600, .width = 400, .height = 300, .borderWidth = 1});
        layoutBefore_ = litLayout();
        windowsBefore_ = windowPlaces();
    }

    void open(ManagedWindow::Options options) {
        options.pid = owner_.pid();
        windows_.push_back(std::make_unique<ManagedWindow>(display_->displayName(), options));
        ManagedWindow& window = *windows_.back();
        ASSERT_TRUE(patiently([&] { return window.managed() && placeOf(window).x > 0; }, 30s));
    }

    /// The screen's size and every output that shows something, with its mode, place and whether it is primary.
    std::string litLayout() const {
        std::istringstream listing(onDisplay("xrandr --current"));
        static const std::regex lit(R"(\d+x\d+\+\d+\+\d+)");
        std::string layout;
        for (std::string line; std::getline(listing, line);)
            if (line.rfind("Screen ", 0) == 0 || std::regex_search(line, lit)) layout += line + "\n";
        return layout;
    }
    Geometry placeOf(const ManagedWindow& window) const { return geometryOf(std::to_string(window.id())); }
    std::vector<std::tuple<int, int, int, int>> windowPlaces() const {
        std::vector<std::tuple<int, int, int, int>> places;
        for (const auto& window : windows_) {
            const Geometry g = placeOf(*window);
            places.emplace_back(g.x, g.y, g.width, g.height);
        }
        return places;
    }
    bool desktopIsBack() const { return litLayout() == layoutBefore_ && windowPlaces() == windowsBefore_; }

    /// A paired device, as the program keeps it and as the device keeps its credential.
    void pairADevice() {
        const auto support = folder_ / "data" / "Quillmoor";
        std::filesystem::create_directories(support);
        PairedClients paired("paired-clients", support);
        const auto client = paired.issue("Test iPad");
        ASSERT_TRUE(client);
        keys_.credentials().save({client->id, client->key, {}}, testing::loopbackHost);
    }

    /// The settings of a program in `mode`, serving on a port nobody holds now: once a killed program has given
    /// its port back, any socket of the machine may take it before the next start.
    void settleOn(const std::string& mode) {
        port_ = testing::UdpSocket::freePort();
        writeSettings(R"(, "host.displayMode": ")" + mode + "\"");
    }

    /// The program in `mode`, with a device watching its screen and the desktop arranged for it; none, with the
    /// failure reported, when it did not get that far.
    std::unique_ptr<ServerProcess> arrangedFor(const std::string& mode, const std::string& arrangedLine,
                                               std::map<std::string, std::string> environment = {}) {
        settleOn(mode);
        pairADevice();
        auto server = launch(std::move(environment));
        const auto failed = [&](const std::string& what) {
            ADD_FAILURE() << what << "\n" << said(*server);
            return nullptr;
        };
        if (!server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC"))
            return failed("not listening");
        device_ = TestDevice::connect(port_, keys_, SessionPurpose::display,
                                      TestDevice::answering(keys_, "Test iPad", SessionPurpose::display));
        const auto result = device_->awaitResult();
        if (!result || !result->accepted) return failed("the device was not let in");
        device_->send(Message(MessageType::hello,
                              ClientHello(1, "Test iPad", "iPadOS", {VideoProfile::universal()}, 1180, 820, {})
                                  .encoded()));
        if (!device_->awaitMessage(MessageType::serverHello)) return failed("no hello from the program");
        device_->send(Message(MessageType::displayGeometry, deviceScreen.encoded()));
        if (!server->waitForLine(arrangedLine)) return failed("the desktop was not arranged");
        if (litLayout() == layoutBefore_) return failed("the displays were not arranged");
        return server;
    }

    void killProgram(ServerProcess& server) {
        server.signal(SIGKILL);
        // A killed program has no exit status: whether it ended is what counts.
        (void)server.waitForExit();
        ASSERT_TRUE(server.ended()) << "the killed program did not end";
    }

    std::unique_ptr<testing::WindowManager> manager_;
    testing::Sleeper owner_;
    std::vector<std::unique_ptr<ManagedWindow>> windows_;
    std::string layoutBefore_;
    std::vector<std::tuple<int, int, int, int>> windowsBefore_;
    testing::DeviceKeys keys_;
    std::shared_ptr<TestDevice> device_;
};

TEST_F(DesktopAfterCrash, TheHelperPutsTheDesktopBackWhenTheProgramIsKilled) {
    struct Case {
        const char* mode;
        const char* arranged;
    };
    const Case cases[] = {
        {"takeover", "desktop moved onto the virtual display (3 windows)"},
        {"mirror", "screen is now showing the virtual display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto server = arrangedFor(c.mode, c.arranged);
        ASSERT_TRUE(server);
        killProgram(*server);
        EXPECT_TRUE(patiently([&] { return desktopIsBack(); }, 60s)) << litLayout();
        EXPECT_EQ(litLayout(), layoutBefore_);
        EXPECT_EQ(windowPlaces(), windowsBefore_);
        EXPECT_TRUE(patiently([&] { return running("quillmoor-displayd").empty(); }, 30s)) << "the helper stayed";
        device_.reset();
    }
}

TEST_F(DesktopAfterCrash, TheNextStartPutsBackWhatAKilledProgramAndHelperLeft) {
    auto server = arrangedFor("takeover", "desktop moved onto the virtual display (3 windows)");
    ASSERT_TRUE(server);
    const std::vector<pid_t> helpers = running("quillmoor-displayd");
    ASSERT_EQ(helpers.size(), 1u);
    // Stopped first, so that it cannot put anything back when the program goes: both die as one.
    ::kill(helpers.front(), SIGSTOP);
    killProgram(*server);
    ::kill(helpers.front(), SIGKILL);
    ASSERT_TRUE(patiently([&] { return running("quillmoor-displayd").empty(); }, 30s));
    EXPECT_NE(litLayout(), layoutBefore_) << "nothing was left arranged";
    device_.reset();

    settleOn("takeover");
    auto next = launch();
    ASSERT_TRUE(next->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*next);
    EXPECT_TRUE(patiently([&] { return desktopIsBack(); }, 60s)) << litLayout();
    EXPECT_EQ(litLayout(), layoutBefore_);
    EXPECT_EQ(windowPlaces(), windowsBefore_);
    // The person learns why the screen changed.
    EXPECT_TRUE(next->waitForLine(putBackLine)) << said(*next);
    EXPECT_TRUE(next->waitForLine(switchedOffLine)) << said(*next);
}

// The helper that puts the desktop back when the program is killed may be killed itself a moment later (a session
// that ends kills the whole group; the out-of-memory killer may take both). Stopped at each point of its repair
// and killed there, it leaves the desktop for the next start to put back exactly.
TEST_F(DesktopAfterCrash, AHelperKilledWhileItPutsTheDesktopBackLeavesItToTheNextStart) {
    struct Case {
        const char* mode;
        const char* arranged;
        const char* step;
    };
    const Case cases[] = {
        {"takeover", "desktop moved onto the virtual display (3 windows)", "claimed"},
        {"takeover", "desktop moved onto the virtual display (3 windows)", "laid-out"},
        {"mirror", "screen is now showing the virtual display", "laid-out"},
        {"takeover", "desktop moved onto the virtual display (3 windows)", "windows-placed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", killed at " + c.step);
        auto server = arrangedFor(c.mode, c.arranged, {{"QUILLMOOR_DISPLAYD_STOP_AT", c.step}});
        ASSERT_TRUE(server);
        const std::vector<pid_t> helpers = running("quillmoor-displayd");
        ASSERT_EQ(helpers.size(), 1u);
        killProgram(*server);
        ASSERT_TRUE(patiently([&] { return stopped(helpers.front()); }, 60s)) << "the helper never got there";
        ::kill(helpers.front(), SIGKILL);
        ASSERT_TRUE(patiently([&] { return running("quillmoor-displayd").empty(); }, 30s));
        device_.reset();

        settleOn(c.mode);
        auto next = launch();
        ASSERT_TRUE(next->waitForLine(putBackLine)) << said(*next);
        EXPECT_TRUE(patiently([&] { return desktopIsBack(); }, 60s)) << litLayout();
        EXPECT_EQ(litLayout(), layoutBefore_);
        EXPECT_EQ(windowPlaces(), windowsBefore_);
        next.reset();
        ASSERT_TRUE(patiently([&] { return runningServers().empty(); }, 30s));
    }
}

} // namespace
} // namespace quillmoor
