#include "core/display/DesktopTakeover.hpp"
#include "core/display/WindowRestorer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/Eventually.hpp"
#include "testing/VirtualTime.hpp"
#include "platform/screen/DisplayConfigurator.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/VirtualDisplayDriver.hpp"
#include "platform/screen/WindowAccess.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/ArrangementNote.hpp"
#include "platform/x11/X11ArrangementMark.hpp"
#include "platform/x11/X11ArrangementRepair.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/DisplayRectPrinting.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"

#include <xcb/randr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <thread>

namespace quillmoor {
namespace {

using testing::inVirtualTime;
using testing::ManagedWindow;
using testing::PrivateXServer;
using testing::Sleeper;
using testing::WindowManager;

template <class T>
struct Freed {
    T* reply;
    ~Freed() { std::free(reply); }
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

/// The test's own RandR client: lays out the dummy driver's outputs as a test needs them and reads them back
/// without going through the code under test.
class RandrSetup {
public:
    explicit RandrSetup(const std::string& displayName) : c_(xcb_connect(displayName.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        Freed<xcb_randr_query_version_reply_t> version{
            xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr)};
        Freed<xcb_randr_get_screen_resources_current_reply_t> resources{xcb_randr_get_screen_resources_current_reply(
            c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr)};
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.reply);
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.reply);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.reply); ++i)
            outputs_.push_back(outputs[i]);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.reply); ++i)
            crtcs_.push_back(crtcs[i]);
        timestamp_ = resources->config_timestamp;
    }
    ~RandrSetup() { xcb_disconnect(c_); }

    xcb_randr_output_t output(std::size_t index) const { return outputs_.at(index); }

    xcb_randr_mode_t createMode(std::uint16_t width, std::uint16_t height) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
        xcb_randr_mode_info_t info{};
        info.width = width;
        info.height = height;
        info.hsync_start = std::uint16_t(width + 48);
        info.hsync_end = std::uint16_t(width + 80);
        info.htotal = std::uint16_t(width + 160);
        info.vsync_start = std::uint16_t(height + 3);
        info.vsync_end = std::uint16_t(height + 9);
        info.vtotal = std::uint16_t(height + 30);
        info.dot_clock = std::uint32_t(info.htotal) * info.vtotal * 60;
        info.name_len = std::uint16_t(name.size());
        Freed<xcb_randr_create_mode_reply_t> reply{xcb_randr_create_mode_reply(
            c_, xcb_randr_create_mode(c_, root_, info, std::uint32_t(name.size()), name.c_str()), nullptr)};
        return reply ? reply->mode : 0;
    }

    /// Drives output `index` (on the CRTC of the same index) in a new mode at (x, y); mode 0 turns it off.
    bool show(std::size_t index, xcb_randr_mode_t mode, std::int16_t x, std::int16_t y) {
        const xcb_randr_output_t output = outputs_.at(index);
        if (mode) std::free(xcb_request_check(c_, xcb_randr_add_output_mode_checked(c_, output, mode)));
        Freed<xcb_randr_set_crtc_config_reply_t> reply{xcb_randr_set_crtc_config_reply(
            c_,
            xcb_randr_set_crtc_config(c_, crtcs_.at(index), XCB_CURRENT_TIME, timestamp_, x, y, mode,
                                      XCB_RANDR_ROTATION_ROTATE_0, mode ? 1 : 0, &output),
            nullptr)};
        return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }

    void setScreenSize(std::uint16_t width, std::uint16_t height) {
        std::free(
            xcb_request_check(c_, xcb_randr_set_screen_size_checked(c_, root_, width, height, width / 4, height / 4)));
    }

    void setPrimary(xcb_randr_output_t output) {
        std::free(xcb_request_check(c_, xcb_randr_set_output_primary_checked(c_, root_, output)));
    }

    std::pair<int, int> screenSize() {
        Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr)};
        return geometry ? std::pair<int, int>{geometry->width, geometry->height} : std::pair<int, int>{};
    }

    xcb_randr_output_t primary() {
        Freed<xcb_randr_get_output_primary_reply_t> reply{
            xcb_randr_get_output_primary_reply(c_, xcb_randr_get_output_primary(c_, root_), nullptr)};
        return reply ? reply->output : 0;
    }

    /// The CRTC rectangle an output shows, or none when it is off.
    std::optional<DisplayRect> rect(xcb_randr_output_t output) {
        Freed<xcb_randr_get_output_info_reply_t> info{
            xcb_randr_get_output_info_reply(c_, xcb_randr_get_output_info(c_, output, timestamp_), nullptr)};
        if (!info || !info->crtc) return std::nullopt;
        Freed<xcb_randr_get_crtc_info_reply_t> crtc{
            xcb_randr_get_crtc_info_reply(c_, xcb_randr_get_crtc_info(c_, info->crtc, timestamp_), nullptr)};
        if (!crtc || !crtc->mode) return std::nullopt;
        return DisplayRect{double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
    }

    bool hasMode(xcb_randr_output_t output, xcb_randr_mode_t mode) {
        Freed<xcb_randr_get_output_info_reply_t> info{
            xcb_randr_get_output_info_reply(c_, xcb_randr_get_output_info(c_, output, timestamp_), nullptr)};
        const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.reply);
        const int count = xcb_randr_get_output_info_modes_length(info.reply);
        return std::find(modes, modes + count, mode) != modes + count;
    }

    /// Where the server has a window's own area (inside any frame), in root coordinates.
    std::optional<DisplayRect> clientArea(xcb_window_t window) {
        Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr)};
        Freed<xcb_translate_coordinates_reply_t> origin{
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr)};
        if (!geometry || !origin) return std::nullopt;
        return DisplayRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                           double(geometry->height)};
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_timestamp_t timestamp_;
    std::vector<xcb_randr_output_t> outputs_;
    std::vector<xcb_randr_crtc_t> crtcs_;
};

/// Xorg with the dummy driver: physical displays P1 (1512 × 982, main, at the origin) and P2 (1920 × 1080) in
/// a row, then the virtual display V (1280 × 800) on a third output at their right; openbox manages windows.
class ArrangementOnX : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            server = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xorgDummy, 1024, 768);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << e.what();
        }
        randr = std::make_unique<RandrSetup>(server->displayName());
        m1512 = randr->createMode(1512, 982);
        m1920 = randr->createMode(1920, 1080);
        m1280 = randr->createMode(1280, 800);
        ASSERT_TRUE(m1512 && m1920 && m1280);
        randr->setScreenSize(4712, 1080);
        ASSERT_TRUE(randr->show(0, m1512, 0, 0));
        ASSERT_TRUE(randr->show(1, m1920, 1512, 0));
        ASSERT_TRUE(randr->show(2, m1280, 3432, 0));
        p1 = randr->output(0);
        p2 = randr->output(1);
        v = randr->output(2);
        randr->setPrimary(p1);
        manager = std::make_unique<WindowManager>(server->displayName());
        desktop = X11Desktop::open(server->displayName(), clock);
        takeover = std::make_unique<DesktopTakeover>(std::make_shared<WindowRestorer>(desktop->windowAccess()),
                                                     desktop->displayList(), desktop->displayConfigurator(), clock);
    }

    void expectLayout(std::initializer_list<std::pair<xcb_randr_output_t, DisplayRect>> expected,
                      xcb_randr_output_t primary) {
        for (const auto& [output, rect] : expected) {
            const auto seen = randr->rect(output);
            ASSERT_TRUE(seen) << "output " << output << " is off";
            EXPECT_EQ(*seen, rect) << "output " << output << " at " << seen->x << "," << seen->y << " " << seen->width
                                   << "x" << seen->height;
        }
        EXPECT_EQ(randr->primary(), primary);
    }

    void expectOriginalLayout() {
        expectLayout({{p1, {0, 0, 1512, 982}}, {p2, {1512, 0, 1920, 1080}}, {v, {3432, 0, 1280, 800}}}, p1);
    }

    std::unique_ptr<ManagedWindow> open(int x, int y, int width, int height, int borderWidth = 0) {
        auto window = std::make_unique<ManagedWindow>(server->displayName(),
                                                      ManagedWindow::Options{.x = x,
                                                                             .y = y,
                                                                             .width = width,
                                                                             .height = height,
                                                                             .pid = owner.pid(),
                                                                             .borderWidth = borderWidth});
        auto access = desktop->windowAccess();
        EXPECT_TRUE(testing::eventually([&] {
            const auto frame = access->frame(window->id());
            return window->managed() && frame && frame->x == x && frame->y == y;
        })) << "the window never stood where it asked";
        return window;
    }

    /// A window near the right edge of each physical display, the first with a border of its own as toolkit
    /// applications ask for.
    std::vector<std::unique_ptr<ManagedWindow>> openOnBothDisplays() {
        std::vector<std::unique_ptr<ManagedWindow>> windows;
        windows.push_back(open(1302, 700, 200, 150, 1));
        windows.push_back(open(3000, 900, 300, 150));
        return windows;
    }

    std::vector<std::optional<DisplayRect>> framesOf(const std::vector<std::unique_ptr<ManagedWindow>>& windows) {
        std::vector<std::optional<DisplayRect>> found;
        for (const auto& window : windows) found.push_back(desktop->windowAccess()->frame(window->id()));
        return found;
    }

    /// Waits (at most five seconds) until the window lies inside `area`.
    [[nodiscard]] bool settlesInside(const ManagedWindow& window, const DisplayRect& area) {
        auto access = desktop->windowAccess();
        for (int i = 0; i < 500; ++i) {
            const auto f = access->frame(window.id());
            if (f && f->x >= area.x && f->y >= area.y && f->x + f->width <= area.x + area.width &&
                f->y + f->height <= area.y + area.height)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int takeOver() {
        return inVirtualTime(*clock, [&] { return takeover->takeOver(v); });
    }

    /// An arranger whose arrangements are noted as `owner`'s, keeping the windows of a mirror too.
    std::unique_ptr<DesktopTakeover> arrangerFor(const ProcessIdentity& owner) {
        return std::make_unique<DesktopTakeover>(
            std::make_shared<WindowRestorer>(desktop->windowAccess()), desktop->displayList(),
            desktop->displayConfigurator(), clock,
            DesktopTakeover::Keeping{std::make_shared<X11ArrangementMark>(desktop->connection(), owner), true});
    }
    int putBackAbandoned() {
        X11ArrangementRepair repair(desktop->connection(), clock);
        return inVirtualTime(*clock, [&] { return repair.putBackAbandoned(); });
    }
    int putBackLeftBy(const ProcessIdentity& owner) {
        X11ArrangementRepair repair(desktop->connection(), clock);
        return inVirtualTime(*clock, [&] { return repair.putBackLeftBy(owner); });
    }
    int restore() {
        return inVirtualTime(*clock, [&] { return takeover->restore(); });
    }

    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<RandrSetup> randr;
    std::unique_ptr<WindowManager> manager;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<X11Desktop> desktop;
    std::unique_ptr<DesktopTakeover> takeover;
    Sleeper owner;
    xcb_randr_mode_t m1512 = 0, m1920 = 0, m1280 = 0;
    xcb_randr_output_t p1 = 0, p2 = 0, v = 0;
};

TEST_F(ArrangementOnX, TakeoverMakesTheVirtualDisplayMainAndRestorePutsEverythingBack) {
    auto onFirst = open(100, 100, 800, 600);
    auto onSecond = open(1612, 100, 600, 400);
    const auto frameOf = [&](const ManagedWindow& window) { return desktop->windowAccess()->frame(window.id()); };
    const auto firstBefore = frameOf(*onFirst), secondBefore = frameOf(*onSecond);

    EXPECT_EQ(takeOver(), 2);
    expectLayout({{v, {0, 0, 1280, 800}}, {p1, {1280, 0, 1512, 982}}, {p2, {2792, 0, 1920, 1080}}}, v);
    EXPECT_TRUE(settlesInside(*onFirst, {0, 0, 1280, 800}));
    EXPECT_TRUE(settlesInside(*onSecond, {0, 0, 1280, 800}));
    EXPECT_EQ(takeOver(), 0);

    // Someone moves a display; reapplying lays the row out again.
    auto moved = desktop->displayConfigurator()->begin();
    ASSERT_TRUE(moved);
    moved->setOrigin(p2, 4000, 100);
    moved->setMain(p1);
    ASSERT_TRUE(moved->complete());
    moved.reset();
    EXPECT_TRUE(takeover->reapplyPrimary(v));
    expectLayout({{v, {0, 0, 1280, 800}}, {p1, {1280, 0, 1512, 982}}, {p2, {2792, 0, 1920, 1080}}}, v);

    EXPECT_EQ(restore(), 2);
    expectOriginalLayout();
    // Each window is back where it was, the one of the second display on it.
    EXPECT_TRUE(testing::eventually(
        [&] { return frameOf(*onFirst) == firstBefore && frameOf(*onSecond) == secondBefore; }));
    EXPECT_EQ(frameOf(*onFirst), firstBefore);
    EXPECT_EQ(frameOf(*onSecond), secondBefore);
    EXPECT_FALSE(takeover->reapplyPrimary(v));
}

// Toolkit applications (xterm, xlogo) ask for a border of their own, which the window manager takes off while it
// frames the window: a window put back must not move by it, however often it goes and comes back.
TEST_F(ArrangementOnX, FiveTakeoversInARowPutEveryWindowBackExactly) {
    std::vector<std::unique_ptr<ManagedWindow>> windows;
    windows.push_back(open(100, 100, 800, 600));
    windows.push_back(open(701, 670, 300, 200, 1));
    windows.push_back(open(900, 60, 420, 310, 1));
    const auto where = [&] {
        std::vector<std::pair<std::optional<DisplayRect>, std::optional<DisplayRect>>> places;
        for (const auto& window : windows)
            places.emplace_back(desktop->windowAccess()->frame(window->id()), randr->clientArea(window->id()));
        return places;
    };
    const auto before = where();
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("takeover " + std::to_string(round));
        EXPECT_EQ(takeOver(), 3);
        EXPECT_EQ(restore(), 3);
        // The window manager answers the moves in its own time.
        EXPECT_TRUE(testing::eventually([&] { return where() == before; }));
    }
    const auto after = where();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i));
        EXPECT_EQ(after[i].first, before[i].first) << "frame";
        EXPECT_EQ(after[i].second, before[i].second) << "client";
    }
}

TEST_F(ArrangementOnX, MirrorShowsTheVirtualDisplayEverywhereAndStopMirroringRestoresTheModes) {
    EXPECT_EQ(takeover->mirrorPhysicalDisplays(v), (std::vector<std::uint32_t>{p1, p2}));
    expectLayout({{v, {0, 0, 1280, 800}}, {p1, {0, 0, 1280, 800}}, {p2, {0, 0, 1280, 800}}}, v);

    EXPECT_TRUE(takeover->stopMirroring());
    expectLayout({{v, {0, 0, 1280, 800}}, {p1, {0, 0, 1512, 982}}, {p2, {1512, 0, 1920, 1080}}}, v);
    // The virtual display's mode was lent to the physical outputs only while they mirrored.
    EXPECT_FALSE(randr->hasMode(p1, m1280));
    EXPECT_FALSE(randr->hasMode(p2, m1280));
    EXPECT_FALSE(takeover->stopMirroring());

    EXPECT_EQ(restore(), 0);
    expectOriginalLayout();
}

// The screen shrinks to the virtual display's size while the physical displays mirror it, and the window manager
// pulls the windows onto it; kept windows go back to where they were on their own displays.
TEST_F(ArrangementOnX, AMirrorKeepingWindowsPutsThemBackWhereTheyWere) {
    DesktopTakeover keeping{std::make_shared<WindowRestorer>(desktop->windowAccess()), desktop->displayList(),
                            desktop->displayConfigurator(), clock, {.windowsWhileMirroring = true}};
    const auto windows = openOnBothDisplays();
    const auto frames = [&] { return framesOf(windows); };
    const auto before = frames();
    ASSERT_EQ(keeping.mirrorPhysicalDisplays(v).size(), 2u);
    // The window manager brings every window at least partly onto the smaller screen.
    EXPECT_TRUE(testing::eventually([&] {
        const auto now = frames();
        return std::all_of(now.begin(), now.end(), [](const auto& frame) { return frame && frame->x < 1280; });
    }));

    EXPECT_TRUE(keeping.stopMirroring());
    EXPECT_EQ(inVirtualTime(*clock, [&] { return keeping.restore(); }), 2);
    expectOriginalLayout();
    EXPECT_TRUE(testing::eventually([&] { return frames() == before; }));
    EXPECT_EQ(frames(), before);
}

TEST_F(ArrangementOnX, MirrorAfterTakeoverIsUndoneByRestoreEverything) {
    auto window = open(200, 150, 640, 480);
    EXPECT_EQ(takeOver(), 1);
    EXPECT_EQ(takeover->mirrorPhysicalDisplays(v).size(), 2u);
    inVirtualTime(*clock, [&] { takeover->restoreEverything(); });
    expectOriginalLayout();
    EXPECT_TRUE(settlesInside(*window, {0, 0, 1512, 982}));
}

// An arranger killed with the desktop arranged leaves its mark on the X server; whoever knows it is gone puts back
// what the mark holds: the displays' modes and places, the primary display, the screen's size and the windows.
TEST_F(ArrangementOnX, WhatAnArrangerThatDiedLeftMarkedIsPutBack) {
    struct Case {
        const char* name;
        std::function<void(DesktopTakeover&)> arrange;
    };
    const Case cases[] = {
        {"takeover", [&](DesktopTakeover& arranger) { inVirtualTime(*clock, [&] { return arranger.takeOver(v); }); }},
        {"mirror", [&](DesktopTakeover& arranger) { arranger.mirrorPhysicalDisplays(v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto windows = openOnBothDisplays();
        const auto frames = [&] { return framesOf(windows); };
        const auto before = frames();
        {
            DesktopTakeover arranger{std::make_shared<WindowRestorer>(desktop->windowAccess()), desktop->displayList(),
                                     desktop->displayConfigurator(), clock, {desktop->makeArrangementMark(), true}};
            c.arrange(arranger);
            ASSERT_EQ(randr->primary(), v);
        }
        X11ArrangementRepair repair(desktop->connection(), clock);
        EXPECT_EQ(inVirtualTime(*clock, [&] { return repair.putBackLeftBy(ProcessIdentity::self()); }), 1);
        expectOriginalLayout();
        EXPECT_EQ(randr->screenSize(), (std::pair<int, int>{4712, 1080}));
        EXPECT_FALSE(randr->hasMode(p1, m1280)) << "the mode lent for mirroring stayed";
        EXPECT_TRUE(testing::eventually([&] { return frames() == before; }));
        EXPECT_EQ(frames(), before);
        EXPECT_EQ(inVirtualTime(*clock, [&] { return repair.putBackLeftBy(ProcessIdentity::self()); }), 0)
            << "the mark stayed";
    }
}

// Process ids wrap: a note whose owner has ended is put back even when the owner's id now belongs to another process.
TEST_F(ArrangementOnX, ANoteIsPutBackWhenItsOwnersIdWentToAnotherProcess) {
    const ProcessIdentity self = ProcessIdentity::self();
    const auto windows = openOnBothDisplays();
    const auto before = framesOf(windows);
    auto arranger = arrangerFor({self.pid, self.startTime - 1});
    EXPECT_EQ(inVirtualTime(*clock, [&] { return arranger->takeOver(v); }), 2);
    ASSERT_EQ(randr->primary(), v);

    EXPECT_EQ(putBackAbandoned(), 1);
    expectOriginalLayout();
    EXPECT_TRUE(testing::eventually([&] { return framesOf(windows) == before; }));
    EXPECT_EQ(putBackAbandoned(), 0) << "the note stayed";
}

// A note an older version left names its owner by its id alone and holds the desktop alone; it is put back too.
TEST_F(ArrangementOnX, ANoteOfAnOlderVersionIsPutBack) {
    testing::Sleeper ended;
    const pid_t endedID = ended.pid();
    ended.end();
    auto arranger = arrangerFor(ProcessIdentity::self());
    EXPECT_EQ(inVirtualTime(*clock, [&] { return arranger->takeOver(v); }), 0);
    ASSERT_EQ(randr->primary(), v);
    // The note rewritten as an older version wrote it, under the name it gave it.
    xcb_connection_t* c = desktop->connection()->raw();
    const xcb_window_t root = desktop->connection()->root();
    Freed<xcb_list_properties_reply_t> list{xcb_list_properties_reply(c, xcb_list_properties(c, root), nullptr)};
    ASSERT_TRUE(list);
    std::optional<ArrangementNote> note;
    for (int i = 0; i < xcb_list_properties_atoms_length(list.reply) && !note; ++i) {
        const xcb_atom_t atom = xcb_list_properties_atoms(list.reply)[i];
        Freed<xcb_get_atom_name_reply_t> name{xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr)};
        const std::string text(xcb_get_atom_name_name(name.reply),
                               std::size_t(xcb_get_atom_name_name_length(name.reply)));
        if (text.rfind("QUILLMOOR_ARRANGEMENT_", 0) != 0) continue;
        Freed<xcb_get_property_reply_t> property{
            xcb_get_property_reply(c, xcb_get_property(c, 1, root, atom, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr)};
        note = ArrangementNote::fromWords(static_cast<const std::uint32_t*>(xcb_get_property_value(property.reply)),
                                          std::size_t(xcb_get_property_value_length(property.reply) / 4), {});
    }
    ASSERT_TRUE(note) << "no note";
    const std::string olderName = "QUILLMOOR_ARRANGEMENT_" + std::to_string(endedID) + "_1";
    Freed<xcb_intern_atom_reply_t> older{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(olderName.size()), olderName.data()), nullptr)};
    const std::vector<std::uint32_t> words = note->desktop.words();
    std::free(xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, older->atom,
                                                               XCB_ATOM_CARDINAL, 32, std::uint32_t(words.size()),
                                                               words.data())));

    EXPECT_EQ(putBackAbandoned(), 1);
    expectOriginalLayout();
    EXPECT_EQ(putBackAbandoned(), 0) << "the note stayed";
}

// Two owners arrange the desktop one after the other (two hosts of one person on one display), the later owner
// with the larger process id. Whatever order they end in, and whoever puts back what they left, the
// arrangements are undone from the latest down, and neither is undone under the other while that is in force.
TEST_F(ArrangementOnX, StackedArrangementsOfTwoOwnersAreUndoneLatestFirst) {
    const xcb_randr_mode_t m1024 = randr->createMode(1024, 768);
    ASSERT_TRUE(m1024);
    randr->setScreenSize(5736, 1080);
    ASSERT_TRUE(randr->show(3, m1024, 4712, 0));
    const xcb_randr_output_t v2 = randr->output(3);
    ASSERT_TRUE(testing::eventually([&] { return desktop->displayList()->bounds(v2).has_value(); }));
    const auto windows = openOnBothDisplays();
    const auto before = framesOf(windows);
    const auto expectDesktopAsBefore = [&] {
        expectOriginalLayout();
        EXPECT_EQ(randr->rect(v2), (DisplayRect{4712, 0, 1024, 768}));
        EXPECT_EQ(randr->screenSize(), (std::pair<int, int>{5736, 1080}));
        EXPECT_TRUE(testing::eventually([&] { return framesOf(windows) == before; }));
        EXPECT_EQ(framesOf(windows), before);
    };

    struct Case {
        const char* name;
        std::function<void(Sleeper& earlier, Sleeper& later, const ProcessIdentity&, const ProcessIdentity&)> end;
    };
    const Case cases[] = {
        {"both ended; the next start puts back",
         [&](Sleeper& earlier, Sleeper& later, const ProcessIdentity&, const ProcessIdentity&) {
             later.end();
             earlier.end();
             EXPECT_EQ(putBackAbandoned(), 2);
         }},
        {"the later ends first, then the earlier; each one's helper puts back",
         [&](Sleeper& earlier, Sleeper& later, const ProcessIdentity& first, const ProcessIdentity& second) {
             later.end();
             EXPECT_EQ(putBackLeftBy(second), 1);
             expectLayout({{v, {0, 0, 1280, 800}}, {p1, {1280, 0, 1512, 982}}}, v);
             earlier.end();
             EXPECT_EQ(putBackLeftBy(first), 1);
         }},
        {"the earlier ends first, then the later; each one's helper puts back",
         [&](Sleeper& earlier, Sleeper& later, const ProcessIdentity& first, const ProcessIdentity& second) {
             earlier.end();
             EXPECT_EQ(putBackLeftBy(first), 0) << "undone under a later arrangement in force";
             expectLayout({{v2, {0, 0, 1024, 768}}, {p1, {1024, 0, 1512, 982}}}, v2);
             later.end();
             EXPECT_EQ(putBackLeftBy(second), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sleeper one, other;
        // The later arrangement is made for the process of the larger id, so that the order of ids is not the
        // order of arrangements.
        Sleeper& earlier = one.pid() < other.pid() ? one : other;
        Sleeper& later = one.pid() < other.pid() ? other : one;
        const ProcessIdentity first = ProcessIdentity::of(earlier.pid()).value();
        const ProcessIdentity second = ProcessIdentity::of(later.pid()).value();
        auto arranger = arrangerFor(first);
        auto next = arrangerFor(second);
        EXPECT_EQ(inVirtualTime(*clock, [&] { return arranger->takeOver(v); }), 2);
        EXPECT_EQ(inVirtualTime(*clock, [&] { return next->takeOver(v2); }), 2);
        ASSERT_EQ(randr->primary(), v2);
        c.end(earlier, later, first, second);
        expectDesktopAsBefore();
        EXPECT_EQ(putBackAbandoned(), 0) << "a note stayed";
    }
}

// A person may make the screen larger than the displays need; undoing an arrangement gives it that size again.
TEST_F(ArrangementOnX, AScreenLargerThanItsDisplaysKeepsItsSizeAfterAnArrangement) {
    randr->setScreenSize(5000, 1200);
    ASSERT_TRUE(testing::eventually([&] { return desktop->displayList()->desktopSize() == DisplaySize{5000, 1200}; }));
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"takeover", [&] { takeOver(); }},
        {"mirror", [&] { takeover->mirrorPhysicalDisplays(v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_EQ(randr->primary(), v);
        ASSERT_NE(randr->screenSize(), (std::pair<int, int>{5000, 1200}));
        inVirtualTime(*clock, [&] { takeover->restoreEverything(); });
        expectOriginalLayout();
        EXPECT_EQ(randr->screenSize(), (std::pair<int, int>{5000, 1200}));
    }
}

TEST_F(ArrangementOnX, RestoreAfterADisplayWasUnpluggedSkipsIt) {
    takeOver();
    ASSERT_TRUE(randr->show(1, 0, 0, 0));
    restore();
    expectLayout({{p1, {0, 0, 1512, 982}}, {v, {3432, 0, 1280, 800}}}, p1);
    EXPECT_FALSE(randr->rect(p2));
}

TEST_F(ArrangementOnX, AMadeVirtualDisplayIsTakenOverMirroredAndLetGoAfterRestore) {
    ASSERT_TRUE(randr->show(2, 0, 0, 0));
    randr->setScreenSize(3432, 1080);
    VirtualDisplaySpec spec;
    spec.name = "arrangement test";
    spec.pixelWidth = spec.modeWidth = 1280;
    spec.pixelHeight = spec.modeHeight = 800;
    spec.widthMillimeters = 300;
    spec.heightMillimeters = 190;
    auto made = desktop->virtualDisplayDriver()->make(spec);
    ASSERT_TRUE(made);
    const std::uint32_t virtualDisplay = made->displayID();
    const auto placed = randr->rect(virtualDisplay);
    ASSERT_TRUE(placed);
    // The takeover lays out from the display list, which hears of the new output from RandR's events.
    ASSERT_TRUE(testing::eventually([&] { return desktop->displayList()->bounds(virtualDisplay).has_value(); }))
        << "the virtual display never showed";

    EXPECT_EQ(inVirtualTime(*clock, [&] { return takeover->takeOver(virtualDisplay); }), 0);
    expectLayout({{virtualDisplay, {0, 0, 1280, 800}}, {p1, {1280, 0, 1512, 982}}, {p2, {2792, 0, 1920, 1080}}},
                 virtualDisplay);
    EXPECT_EQ(takeover->mirrorPhysicalDisplays(virtualDisplay), (std::vector<std::uint32_t>{p1, p2}));
    expectLayout({{p1, {0, 0, 1280, 800}}, {p2, {0, 0, 1280, 800}}}, virtualDisplay);

    inVirtualTime(*clock, [&] { takeover->restoreEverything(); });
    expectLayout({{p1, {0, 0, 1512, 982}}, {p2, {1512, 0, 1920, 1080}}, {virtualDisplay, *placed}}, p1);
    made->invalidate();
    EXPECT_FALSE(randr->rect(virtualDisplay));
}

/// Xvfb has one output of a fixed screen: there is nothing to arrange, and every arrangement says so.
TEST(ArrangementOnXvfb, EveryArrangementReportsItsFailure) {
    PrivateXServer server{PrivateXServer::Kind::xvfb, 1024, 768};
    auto clock = std::make_shared<ManualClock>();
    auto desktop = X11Desktop::open(server.displayName(), clock);
    DesktopTakeover takeover{std::make_shared<WindowRestorer>(desktop->windowAccess()), desktop->displayList(),
                             desktop->displayConfigurator(), clock};
    const std::uint32_t screen = desktop->displayList()->mainDisplayID().value();
    const std::uint32_t absent = 0x1234567;

    EXPECT_TRUE(takeover.mirrorPhysicalDisplays(screen).empty());
    EXPECT_TRUE(takeover.mirrorPhysicalDisplays(absent).empty());
    EXPECT_FALSE(takeover.stopMirroring());
    EXPECT_EQ(inVirtualTime(*clock, [&] { return takeover.takeOver(absent); }), 0);
    EXPECT_FALSE(takeover.reapplyPrimary(absent));
    EXPECT_EQ(inVirtualTime(*clock, [&] { return takeover.restore(); }), 0);
    EXPECT_EQ(desktop->displayList()->bounds(screen), (DisplayRect{0, 0, 1024, 768}));
}

} // namespace
} // namespace quillmoor
