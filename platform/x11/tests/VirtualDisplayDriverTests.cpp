#include "platform/screen/VirtualDisplayDriver.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/CvtTiming.hpp"
#include "platform/x11/OutputStanding.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11VirtualDisplayDriver.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"

#include <xcb/randr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmoor {
namespace {

using testing::PrivateXServer;

TEST(CvtReducedBlanking, MatchesTheStandardsTimings) {
    struct Case {
        std::uint32_t width, height;
        ModeTiming timing;
    };
    // Published reduced-blanking modelines, and one size no standard names (aspect unknown: vsync 10).
    const Case cases[] = {
        {1920, 1080, {1920, 1080, 138'500'000, 1968, 2000, 2080, 1083, 1088, 1111}},
        {1280, 800, {1280, 800, 71'000'000, 1328, 1360, 1440, 803, 809, 823}},
        {1024, 768, {1024, 768, 56'000'000, 1072, 1104, 1184, 771, 775, 790}},
        {1180, 820, {1180, 820, 67'750'000, 1228, 1260, 1340, 823, 833, 844}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(cvtReducedBlanking(c.width, c.height, 60), c.timing);
    }
}

TEST(OutputStanding, TakesOnlyOutputsNoOneElseUses) {
    using Mark = OutputStanding::Mark;
    struct Case {
        OutputStanding output;
        bool spare;
    };
    const Case cases[] = {
        {{"HDMI-1", false, false, Mark::none}, true},
        {{"HDMI-1", true, false, Mark::none}, false},  // a monitor someone switched off
        {{"HDMI-1", true, false, Mark::free}, true},   // lit by a display of ours before
        {{"HDMI-1", true, false, Mark::held}, false},
        {{"HDMI-1", false, true, Mark::none}, false},
        {{"DUMMY3", true, false, Mark::none}, true},   // the dummy driver keeps every output lit once connected
        {{"DUMMY3", true, true, Mark::none}, false},
        {{"DUMMY3", true, false, Mark::held}, false},
        {{"DUMMY3", true, true, Mark::free}, false},
        {{"XDUMMY3", true, false, Mark::none}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.output.name << (c.output.connected ? " connected" : " disconnected")
                                          << (c.output.lit ? " lit" : "") << " mark " << int(c.output.mark));
        EXPECT_EQ(c.output.spare(), c.spare);
    }
}

VirtualDisplaySpec specOf(std::uint32_t width, std::uint32_t height) {
    VirtualDisplaySpec spec;
    spec.name = "Vantory Display";
    spec.pixelWidth = spec.modeWidth = width;
    spec.pixelHeight = spec.modeHeight = height;
    return spec;
}

class VirtualDisplaysOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            server = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xorgDummy, 800, 600);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << error.what();
        }
        desktop = X11Desktop::open(server->displayName());
    }
    std::unique_ptr<PrivateXServer> server;
    std::shared_ptr<X11Desktop> desktop;
};

TEST_F(VirtualDisplaysOnXorg, DisplaysStandSideBySideAndGoWhenInvalidated) {
    auto driver = desktop->virtualDisplayDriver();
    ASSERT_TRUE(driver->supported());
    auto first = driver->make(specOf(640, 480));
    auto second = driver->make(specOf(320, 200));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->displayID(), second->displayID());
    EXPECT_EQ(first->bounds(), (DisplayRect{800, 0, 640, 480}));
    EXPECT_EQ(second->bounds(), (DisplayRect{1440, 0, 320, 200}));
    ASSERT_TRUE(first->mode().has_value());
    EXPECT_EQ(first->mode()->pixelWidth, first->mode()->pointWidth) << "X has one pixel per point";

    first->invalidate();
    first->invalidate();
    EXPECT_EQ(first->displayID(), 0u);
    EXPECT_FALSE(first->bounds().has_value());
    EXPECT_FALSE(first->mode().has_value());
    // The spare output can be used again.
    auto third = driver->make(specOf(400, 300));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->bounds(), (DisplayRect{1760, 0, 400, 300}));
}

// Probing the outputs (as plain xrandr does) makes the dummy driver report every output lit so far as connected.
TEST_F(VirtualDisplaysOnXorg, OutputsLetGoAreTakenAgainAfterAProbe) {
    auto driver = desktop->virtualDisplayDriver();
    xcb_connection_t* c = desktop->connection()->raw();
    for (int made = 1; made <= 20; ++made) {
        SCOPED_TRACE("display " + std::to_string(made));
        auto display = driver->make(specOf(640, 480));
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->bounds(), (DisplayRect{800, 0, 640, 480}));
        display->invalidate();
        std::free(xcb_randr_get_screen_resources_reply(
            c, xcb_randr_get_screen_resources(c, desktop->connection()->root()), nullptr));
    }
    EXPECT_TRUE(driver->supported());
}

TEST_F(VirtualDisplaysOnXorg, RefusesAScreenLargerThanTheServerAllows) {
    auto driver = desktop->virtualDisplayDriver();
    EXPECT_EQ(driver->make(specOf(32000, 600)), nullptr);
    EXPECT_EQ(driver->make(specOf(0, 600)), nullptr);
    auto fits = driver->make(specOf(640, 480));
    EXPECT_NE(fits, nullptr) << "a refused attempt must leave the output free";
}

// Process ids wrap: an output whose owner has ended is switched off even when the owner's id now belongs to
// another process; an output whose owner runs stays.
TEST_F(VirtualDisplaysOnXorg, OutputsOfAnOwnerWhoseIdWentToAnotherProcessAreSwitchedOff) {
    const ProcessIdentity self = ProcessIdentity::self();
    X11VirtualDisplayDriver ended(desktop->connection(), {self.pid, self.startTime - 1});
    X11VirtualDisplayDriver running(desktop->connection(), self);
    auto held = running.make(specOf(320, 200));
    auto left = ended.make(specOf(640, 480));
    ASSERT_TRUE(left && held);
    X11VirtualDisplayDriver next(desktop->connection());
    EXPECT_EQ(next.sweepAbandoned(), 1);
    EXPECT_FALSE(left->bounds().has_value()) << "the output of the ended owner is still lit";
    EXPECT_EQ(held->bounds(), (DisplayRect{800, 0, 320, 200}));
}

/// A mode of `name` on the X server, made as a person makes one with xrandr, offered by `output` when one is named.
void addMode(const std::string& displayName, const std::string& name, const std::string& output = {}) {
    const std::string xrandr = "xrandr --display " + displayName;
    const std::string timing = " 23.75 640 664 720 800 480 483 487 500";
    EXPECT_EQ(testing::runCommand(xrandr + " --newmode '" + name + "'" + timing + " 2>&1").status, 0) << name;
    if (output.empty()) return;
    EXPECT_EQ(testing::runCommand(xrandr + " --addmode " + output + " '" + name + "' 2>&1").status, 0) << name;
}

/// The name of an output, as xrandr names it.
std::string outputName(X11Connection& connection, xcb_randr_output_t output) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!info) return {};
    return {reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            std::size_t(xcb_randr_get_output_info_name_length(info.get()))};
}

/// The names of the modes on the server, and of those `output` offers.
std::pair<std::vector<std::string>, std::vector<std::string>> modeNames(X11Connection& connection,
                                                                        xcb_randr_output_t output) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> current(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    XcbReply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    std::pair<std::vector<std::string>, std::vector<std::string>> names;
    if (!current || !info) return names;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(current.get());
    const char* text = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(current.get()));
    const xcb_randr_mode_t* offered = xcb_randr_get_output_info_modes(info.get());
    const int offeredCount = xcb_randr_get_output_info_modes_length(info.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(current.get()); ++i) {
        const std::string name(text, modes[i].name_len);
        text += modes[i].name_len;
        names.first.push_back(name);
        if (std::find(offered, offered + offeredCount, modes[i].id) != offered + offeredCount)
            names.second.push_back(name);
    }
    return names;
}

/// The id of a process that has ended.
pid_t endedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A display helper killed while its display was mirrored leaves its mode offered by the output that mirrored it,
// where letting its output go cannot take it. The next sweep takes every mode of a helper that has died, and only
// theirs: a running helper's mode, of this server or another, and modes of any other name stay.
TEST_F(VirtualDisplaysOnXorg, TheModesOfHelpersThatDiedGoAndOnlyTheirs) {
    auto connection = desktop->connection();
    const auto physical = desktop->displayList()->mainDisplayID();
    ASSERT_TRUE(physical);
    const pid_t dead = endedProcess();
    const std::string deadMirrored = "Vantory Display (" + std::to_string(dead) + ".1)";
    const std::string deadAlone = "Vantory Display (" + std::to_string(dead) + ".2)";
    const std::string running = "Vantory Display (" + std::to_string(getpid()) + ".7)";
    const std::string other = "Presentation (" + std::to_string(dead) + ")";
    const std::string output = outputName(*connection, *physical);
    addMode(server->displayName(), deadMirrored, output);
    addMode(server->displayName(), deadAlone);
    addMode(server->displayName(), running, output);
    addMode(server->displayName(), other, output);

    X11VirtualDisplayDriver next(connection);
    next.sweepAbandoned();
    const auto [all, offered] = modeNames(*connection, *physical);
    const auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_FALSE(has(all, deadMirrored));
    EXPECT_FALSE(has(all, deadAlone));
    EXPECT_TRUE(has(offered, running)) << "a running helper's mode went";
    EXPECT_TRUE(has(offered, other));
}

/// How many requests `ask` sent on the desktop's connection to its server.
template <class Ask>
std::uint32_t requestsOf(X11Desktop& desktop, Ask ask) {
    xcb_connection_t* c = desktop.connection()->raw();
    const std::uint32_t before = xcb_no_operation(c).sequence;
    ask();
    return xcb_no_operation(c).sequence - before - 1;
}

// The agents ask before every action whether a display could be made: the answer is kept until RandR tells
// of a change of the outputs, here another client taking every spare one and then giving them back.
TEST_F(VirtualDisplaysOnXorg, TheAnswerIsKeptUntilTheOutputsChange) {
    auto driver = desktop->virtualDisplayDriver();
    ASSERT_TRUE(driver->supported());
    const std::uint64_t mark = driver->outputsMark();
    EXPECT_EQ(requestsOf(*desktop, [&] {
                  for (int i = 0; i < 10; ++i) EXPECT_TRUE(driver->supported() && driver->outputsMark() == mark);
              }),
              0u);

    auto other = X11Desktop::open(server->displayName());
    std::vector<std::unique_ptr<VirtualDisplayHandle>> taken;
    while (auto display = other->virtualDisplayDriver()->make(specOf(64, 64))) taken.push_back(std::move(display));
    ASSERT_FALSE(taken.empty());
    EXPECT_TRUE(testing::eventually([&] { return !driver->supported(); })) << "the outputs were all taken";
    EXPECT_NE(driver->outputsMark(), mark);
    taken.clear();
    EXPECT_TRUE(testing::eventually([&] { return driver->supported(); })) << "the outputs were given back";
}

TEST(VirtualDisplaysOnXvfb, AreNotSupported) {
    PrivateXServer server(PrivateXServer::Kind::xvfbAlone, 640, 480);
    auto desktop = X11Desktop::open(server.displayName());
    EXPECT_FALSE(desktop->virtualDisplayDriver()->supported());
    EXPECT_EQ(requestsOf(*desktop, [&] { EXPECT_FALSE(desktop->virtualDisplayDriver()->supported()); }), 0u)
        << "asked again, RandR is not";
    EXPECT_EQ(desktop->virtualDisplayDriver()->make(specOf(640, 480)), nullptr);
}

} // namespace
} // namespace quillmoor
