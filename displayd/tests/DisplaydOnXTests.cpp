#include "core/display/DisplayHelperHandshake.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/HelperProcess.hpp"
#include "core/display/VirtualDisplay.hpp"
#include "platform/runtime/SystemClock.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11VirtualDisplayDriver.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::runCommand;
using testing::PrivateXServer;
using testing::ScopedEnv;

constexpr const char* helperPath = QUILLMOOR_DISPLAYD_PATH;
constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

// What xrandr shows of the server: its whole listing, so a test can look for an output's geometry.
std::string xrandr(const PrivateXServer& server) {
    return runCommand("xrandr --display " + server.displayName() + " --current 2>&1").output;
}

std::string screenLine(const PrivateXServer& server) {
    const std::string listing = xrandr(server);
    return listing.substr(0, listing.find('\n'));
}

std::string currentSize(int width, int height) {
    return "current " + std::to_string(width) + " x " + std::to_string(height) + ",";
}

// quillmoor-displayd started as the server starts it: pipes on its standard input and output.
struct RunningHelper {
    std::unique_ptr<HelperProcess> process;
    std::shared_ptr<std::promise<int>> exited = std::make_shared<std::promise<int>>();
    std::future<int> exitStatus = exited->get_future();

    explicit RunningHelper(const std::vector<std::string>& arguments) {
        process = HelperProcess::spawn(helperPath, arguments, [done = exited](int status) { done->set_value(status); });
    }
    std::string line(Clock::Duration timeout = 20s) {
        return process->readLine(*Clock::system(), timeout).value_or("<nothing>");
    }
    [[nodiscard]] std::optional<int> waitForExit() {
        if (exitStatus.wait_for(10s) != std::future_status::ready) return std::nullopt;
        return exitStatus.get();
    }
};

class DisplaydOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            server = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xorgDummy, screenWidth, screenHeight);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << error.what();
        }
        display.emplace("DISPLAY", server->displayName());
        ASSERT_NE(screenLine(*server).find(currentSize(screenWidth, screenHeight)), std::string::npos)
            << screenLine(*server);
    }

    std::unique_ptr<PrivateXServer> server;
    std::optional<ScopedEnv> display;
};

TEST_F(DisplaydOnXorg, MakesReportsAndHoldsAnOutputUntilToldToStop) {
    struct Case {
        const char* name;
        std::function<void(HelperProcess&)> stop;
    };
    const Case cases[] = {
        {"end of standard input", [](HelperProcess& process) { process.closeInput(); }},
        {"terminate signal", [](HelperProcess& process) { kill(process.pid(), SIGTERM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningHelper helper({"--point-width", "1280", "--point-height", "800", "--scale", "1"});
        const auto handshake = DisplayHelperHandshake::decode(helper.line());
        EXPECT_TRUE(handshake.ok);
        ASSERT_TRUE(handshake.displayID.has_value());
        EXPECT_NE(*handshake.displayID, 0u);
        EXPECT_EQ(handshake.grantedScale, 1);
        EXPECT_EQ(handshake.pointWidth, 1280);
        EXPECT_EQ(handshake.pointHeight, 800);
        EXPECT_FALSE(handshake.error.has_value());

        // Right of the layout, at the top, and the screen grew to hold it.
        EXPECT_NE(xrandr(*server).find("1280x800+1024+0"), std::string::npos) << xrandr(*server);
        EXPECT_NE(screenLine(*server).find(currentSize(1024 + 1280, 800)), std::string::npos) << screenLine(*server);

        c.stop(*helper.process);
        EXPECT_EQ(helper.waitForExit(), 0);
        EXPECT_EQ(xrandr(*server).find("1280x800+1024+0"), std::string::npos) << xrandr(*server);
        EXPECT_NE(screenLine(*server).find(currentSize(screenWidth, screenHeight)), std::string::npos)
            << screenLine(*server);
    }
}

// The dummy driver keeps an output "connected" once it has been lit; a plain xrandr probes the outputs and shows
// it so. Each display let go leaves such an output behind, and there are only 15 spare ones to begin with.
TEST_F(DisplaydOnXorg, TwentyDisplaysInARowEachGetAnOutput) {
    for (int session = 1; session <= 20; ++session) {
        SCOPED_TRACE("display " + std::to_string(session));
        RunningHelper helper({"--point-width", "1180", "--point-height", "820", "--scale", "1"});
        const std::string line = helper.line();
        ASSERT_TRUE(DisplayHelperHandshake::decode(line).ok) << line;
        EXPECT_NE(xrandr(*server).find("1180x820+1024+0"), std::string::npos) << xrandr(*server);
        kill(helper.process->pid(), SIGTERM);
        ASSERT_EQ(helper.waitForExit(), 0);
        const std::string probed = runCommand("xrandr --display " + server->displayName() + " 2>&1").output;
        ASSERT_EQ(probed.find("1180x820+"), std::string::npos) << probed;
    }
    EXPECT_NE(screenLine(*server).find(currentSize(screenWidth, screenHeight)), std::string::npos)
        << screenLine(*server);
}

TEST_F(DisplaydOnXorg, AHiDPIRequestFallsBackToScaleOneAtThePointSize) {
    // X has one pixel per point: the first display made is kept at scale 1.
    RunningHelper helper({});
    const auto handshake = DisplayHelperHandshake::decode(helper.line());
    EXPECT_TRUE(handshake.ok);
    EXPECT_EQ(handshake.grantedScale, 1);
    EXPECT_EQ(handshake.pointWidth, 1180);
    EXPECT_EQ(handshake.pointHeight, 820);
    const std::string listing = xrandr(*server);
    EXPECT_NE(listing.find("1180x820+1024+0"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("1180x820+2204+0"), std::string::npos) << "the second attempt was left behind";
    EXPECT_NE(screenLine(*server).find(currentSize(1024 + 1180, 820)), std::string::npos) << screenLine(*server);
    helper.process->closeInput();
    EXPECT_EQ(helper.waitForExit(), 0);
}

// Counts what is asked of the real driver.
class CountingDriver final : public VirtualDisplayDriver {
public:
    explicit CountingDriver(VirtualDisplayDriver& real) : real_(real) {}
    bool supported() override { return real_.supported(); }
    bool grantsHiDPI() override { return real_.grantsHiDPI(); }
    std::unique_ptr<VirtualDisplayHandle> make(const VirtualDisplaySpec& spec) override {
        ++made;
        return real_.make(spec);
    }
    int made = 0;

private:
    VirtualDisplayDriver& real_;
};

TEST_F(DisplaydOnXorg, AHiDPIRequestAddsOneOutputOnly) {
    X11VirtualDisplayDriver real(X11Connection::open({}));
    CountingDriver driver(real);
    auto display = VirtualDisplay::make(driver, *Clock::system(), {1180, 820, 2, 60}, VirtualDisplay::defaultName);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(driver.made, 1) << "an attempt that cannot be granted a scale of 2 is not made";
    EXPECT_EQ(display->grantedScale(), 1);
    EXPECT_NE(xrandr(*server).find("1180x820+1024+0"), std::string::npos) << xrandr(*server);
    display->invalidate();
    EXPECT_NE(screenLine(*server).find(currentSize(screenWidth, screenHeight)), std::string::npos)
        << screenLine(*server);
}

TEST_F(DisplaydOnXorg, OutputsLeftByAKilledHelperAreSweptByTheNext) {
    RunningHelper first({"--point-width", "800", "--point-height", "600", "--scale", "1"});
    ASSERT_TRUE(DisplayHelperHandshake::decode(first.line()).ok);
    kill(first.process->pid(), SIGKILL);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_NE(xrandr(*server).find("800x600+1024+0"), std::string::npos) << "RandR keeps a dead client's layout";

    RunningHelper second({"--point-width", "640", "--point-height", "480", "--scale", "1"});
    const auto handshake = DisplayHelperHandshake::decode(second.line());
    ASSERT_TRUE(handshake.ok);
    const std::string listing = xrandr(*server);
    EXPECT_EQ(listing.find("800x600+"), std::string::npos) << listing;
    EXPECT_NE(listing.find("640x480+1024+0"), std::string::npos) << listing;
    second.process->closeInput();
    EXPECT_EQ(second.waitForExit(), 0);
}

TEST_F(DisplaydOnXorg, TheSessionRunsTheRealHelper) {
    ScopedEnv path("QUILLMOOR_DISPLAYD", std::string(helperPath));
    auto session = DisplayHelperSession::create(0.25, 1.0, 8.0);
    std::promise<std::pair<std::optional<HelperDisplay>, std::string>> first;
    DisplayHelperSession::Settings settings;
    settings.onChanged = [&first, once = std::make_shared<std::once_flag>()](const std::optional<HelperDisplay>& shown,
                                                                             const std::optional<HelperError>& error) {
        std::call_once(*once, [&] { first.set_value({shown, error ? error->what() : ""}); });
    };
    session->configure(settings);
    session->request({1280, 800, 1, 60});
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const auto [shown, error] = future.get();
    EXPECT_EQ(error, "");
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->pointWidth, 1280);
    EXPECT_NE(xrandr(*server).find("1280x800+1024+0"), std::string::npos);
    session->shutdown();
    EXPECT_EQ(xrandr(*server).find("1280x800+1024+0"), std::string::npos) << "the display outlived the session";
}

TEST(DisplaydOnXvfb, ReportsTheDisplayUnavailableAndExitsWithOne) {
    PrivateXServer server(PrivateXServer::Kind::xvfbAlone, 640, 480);
    ScopedEnv display("DISPLAY", server.displayName());
    RunningHelper helper({"--point-width", "1280", "--point-height", "800"});
    EXPECT_EQ(helper.line(),
              R"({"ok":false,"displayID":0,"grantedScale":1,"pointWidth":0,"pointHeight":0,)"
              R"("error":"virtual display unavailable on this X server"})");
    EXPECT_EQ(helper.waitForExit(), 1);
}

TEST(Displayd, WithoutAnXServerReportsTheDisplayUnavailable) {
    ScopedEnv display("DISPLAY", std::string(":9999"));
    RunningHelper helper({});
    EXPECT_EQ(DisplayHelperHandshake::decode(helper.line()).error, "virtual display unavailable on this X server");
    EXPECT_EQ(helper.waitForExit(), 1);
}

TEST(Displayd, PrintsUsageForHelpAnywhereAndMakesNothing) {
    const std::string usage =
        "usage: quillmoor-displayd --point-width N --point-height N [--scale N] [--refresh N] [--name S]\n\n"
        "Prints one JSON line when the display is ready, then holds it until killed.\n";
    ScopedEnv display("DISPLAY", std::string(":9999"));
    EXPECT_EQ(runCommand(std::string(helperPath) + " --scale 1 --help --verbose 2>&1").output, usage);
    EXPECT_EQ(runCommand(std::string(helperPath) + " --verbose 2>&1 >/dev/null").output,
              "quillmoor-displayd: 1180x820 @2x -> framebuffer 2360x1640, hiDPI=true\n");
}

} // namespace
} // namespace quillmoor
