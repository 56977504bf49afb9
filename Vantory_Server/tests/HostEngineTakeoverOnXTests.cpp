// The whole takeover on a real desktop: Xorg with the dummy driver and openbox, the real quillmoor-displayd making
// the virtual display a viewer asks for, X11 capture of it, the desktop and a window moved onto it and put back
// when the viewer goes. Encoders are scripted where the frames' content is not what is tested; the devices' shapes
// go through the real encoder to the device's own decoder.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "testing/UdpSocket.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/WindowAccess.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/DisplayRectPrinting.hpp"
#include "testing/Eventually.hpp"
#include "testing/FakeEncoderFactory.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/Recorder.hpp"
#include "testing/RunCommand.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::logLine;
using testing::ManagedWindow;
using testing::PrivateXServer;
using testing::ScopedEnv;

const DisplayRect windowAt{100, 100, 400, 300};

/// The display helpers this test process runs, found by their parent and executable.
std::vector<pid_t> helpersOfThisProcess() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = 0;
        try {
            pid = pid_t(std::stol(entry.path().filename().string()));
        } catch (const std::exception&) {
            continue;
        }
        std::error_code error;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (error || executable != QUILLMOOR_DISPLAYD_PATH || close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid() && state != 'Z') found.push_back(pid);
    }
    return found;
}

class HostEngineTakeoverOnX : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
        try {
            server = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xorgDummy, 1024, 768);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << error.what();
        }
        displayVariable.emplace("DISPLAY", server->displayName());
        manager = std::make_unique<testing::WindowManager>(server->displayName());
        desktop = X11Desktop::open(server->displayName(), Clock::system());
        window = std::make_unique<ManagedWindow>(
            server->displayName(),
            ManagedWindow::Options{.x = int(windowAt.x), .y = int(windowAt.y), .width = int(windowAt.width),
                                   .height = int(windowAt.height), .pid = owner.pid()});
        ASSERT_TRUE(testing::eventually(
            [&] {
                const auto frame = windowFrame();
                return window->managed() && frame && frame->x == windowAt.x && frame->y == windowAt.y;
            },
            10s));
    }
    void TearDown() override {
        if (engine) engine->stop();
    }

    void startEngine(arrangement::DisplayMode mode = arrangement::DisplayMode::takeover,
                     std::shared_ptr<EncoderSessionFactory> encoders =
                         std::make_shared<testing::FakeEncoderFactory>(testing::FakeEncoderFactory::Script{})) {
        HostConfiguration configuration;
        configuration.port = testing::UdpSocket::freePort();
        configuration.useVirtualDisplay = true;
        configuration.displayMode = mode;
        auto clock = Clock::system();
        engine = HostEngine::make(
            configuration, desktop,
            {.main = std::make_shared<AsioMainExecutor>(clock),
             .clock = clock,
             .supportFolder = folder.path(),
             .pairedClients = std::make_shared<PairedClients>("paired-clients", folder.path(), clock),
             .sleepWake = std::make_shared<LogindSleepWakeSource>(),
             .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol"),
             .encoderFactory = std::move(encoders)});
        engine->setOnEvent(events.handler());
        engine->start();
    }
    std::optional<DisplayRect> windowFrame() { return desktop->windowAccess()->frame(window->id()); }
    /// Waits (a bounded real time) until the window lies inside `area`.
    [[nodiscard]] bool windowSettlesInside(const DisplayRect& area) {
        return testing::eventually(
            [&] {
                const auto f = windowFrame();
                return f && f->x >= area.x && f->y >= area.y && f->x + f->width <= area.x + area.width &&
                       f->y + f->height <= area.y + area.height;
            },
            10s);
    }
    /// The virtual display's id, from the engine's "display now" line.
    std::optional<std::uint32_t> virtualDisplay() {
        static const std::regex line(R"(display now .* \(id (\d+)\))");
        std::smatch match;
        for (const std::string& text : events.lines())
            if (std::regex_match(text, match, line)) return std::uint32_t(std::stoul(match[1]));
        return std::nullopt;
    }
    std::string xrandr() {
        return testing::runCommand("xrandr --display " + server->displayName() + " --current 2>&1").output;
    }
    /// Asks the driver about every output, as a plain xrandr or a desktop's display settings do.
    void probeOutputs() { testing::runCommand("xrandr --display " + server->displayName() + " >/dev/null 2>&1"); }
    /// The bounds of the display the engine's "display now" line of `shape` named last.
    std::optional<DisplayRect> boundsOfDisplayShown(const std::string& shape) {
        const std::regex line("display now " + shape + R"( \(id (\d+)\))");
        std::optional<std::uint32_t> shown;
        std::smatch match;
        for (const std::string& text : events.lines())
            if (std::regex_match(text, match, line)) shown = std::uint32_t(std::stoul(match[1]));
        if (!shown) return std::nullopt;
        return desktop->displayList()->bounds(*shown);
    }
    /// A viewer that asks for a display of `geometry`; it stays until it leaves.
    std::shared_ptr<testing::RecordingPeer> viewerAsking(const DisplayGeometry& geometry) {
        auto viewer = std::make_shared<testing::RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine, viewer, "Test iPad");
        viewer->receive(Message(MessageType::displayGeometry, geometry.encoded()));
        return viewer;
    }
    static bool arrived(const std::vector<HostEvent>& events, const HostEvent& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    testing::TempFolder folder;
    ScopedEnv helperVariable{"QUILLMOOR_DISPLAYD", std::string(QUILLMOOR_DISPLAYD_PATH)};
    std::optional<ScopedEnv> displayVariable;
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<testing::WindowManager> manager;
    std::shared_ptr<X11Desktop> desktop;
    testing::Sleeper owner;
    std::unique_ptr<ManagedWindow> window;
    testing::HostEventLog events;
    std::shared_ptr<HostEngine> engine;
};

TEST_F(HostEngineTakeoverOnX, AViewersDisplayTakesTheDesktopOverUntilTheViewerGoes) {
    const std::string before = xrandr();
    const auto physical = desktop->displayList()->mainDisplayID();
    ASSERT_TRUE(physical);
    const auto screen = desktop->displayList()->bounds(*physical);
    ASSERT_TRUE(screen);
    startEngine();
    auto viewer = std::make_shared<testing::RecordingPeer>();
    HostEngineTestAccess::addViewer(*engine, viewer, "Test iPad");
    viewer->receive(Message(MessageType::displayGeometry, DisplayGeometry{1280, 800, 1, 60}.encoded()));

    events.awaitEvent(logLine("desktop moved onto the virtual display (1 windows)"));
    const auto made = virtualDisplay();
    ASSERT_TRUE(made) << "the helper reported no display";
    const auto lines = events.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "capturing display " + std::to_string(*made) + ": 1280x800 px"),
              lines.end());
    EXPECT_EQ(desktop->displayList()->mainDisplayID(), made);
    EXPECT_TRUE(windowSettlesInside({0, 0, 1280, 800}));

    viewer->leave();
    events.awaitEvent({HostEvent::DisplayChanged{std::nullopt}});
    const auto after = events.lines();
    EXPECT_NE(std::find(after.begin(), after.end(), "desktop restored"), after.end());
    EXPECT_EQ(desktop->displayList()->mainDisplayID(), physical);
    // The window manager may still place it once more as the screen changes: back on its screen is what counts.
    EXPECT_TRUE(windowSettlesInside(*screen)) << "the window is back";
    EXPECT_TRUE(testing::eventually([&] { return xrandr() == before; }, 10s)) << xrandr();
}

// A device turned while it watches, or a display helper that crashed and was started again, replaces the virtual
// display in the middle of a takeover or a mirror. The windows carried over land on the display the viewer sees,
// and once the viewer has gone the screen's size, the outputs, the primary and the windows are as they were.
TEST_F(HostEngineTakeoverOnX, AReplacedDisplayLeavesTheDesktopAsItWas) {
    const DisplayGeometry upright{1280, 800, 1, 60}, turned{800, 1280, 1, 60};
    const std::string uprightShape = "1280\u00d7800 pt @1x", turnedShape = "800\u00d71280 pt @1x";
    struct Case {
        const char* name;
        arrangement::DisplayMode mode;
        bool turns;
    };
    const Case cases[] = {
        {"takeover, device turned", arrangement::DisplayMode::takeover, true},
        {"takeover, helper restarted", arrangement::DisplayMode::takeover, false},
        {"mirror, device turned", arrangement::DisplayMode::mirror, true},
        {"mirror, helper restarted", arrangement::DisplayMode::mirror, false},
    };
    const std::string layout = xrandr();
    const auto frame = windowFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEngine(c.mode);
        auto viewer = viewerAsking(upright);
        events.awaitEvent(logLine(c.mode == arrangement::DisplayMode::takeover
                                      ? "desktop moved onto the virtual display (1 windows)"
                                      : "screen is now showing the virtual display"));
        if (c.turns) {
            viewer->receive(Message(MessageType::displayGeometry, turned.encoded()));
            events.awaitEvent(logLine("windows: restored 1/1"));
        } else {
            const std::vector<pid_t> helpers = helpersOfThisProcess();
            ASSERT_EQ(helpers.size(), 1u);
            ::kill(helpers.front(), SIGKILL);
            events.awaitEvents(
                [&](const std::vector<HostEvent>& seen) {
                    return std::count(seen.begin(), seen.end(), HostEvent{HostEvent::DisplayChanged{uprightShape}}) ==
                           2;
                },
                "a second display");
        }
        // Arranged around the new display: it stands at the origin.
        const std::string shape = c.turns ? turnedShape : uprightShape;
        ASSERT_TRUE(testing::eventually(
            [&] {
                const auto shown = boundsOfDisplayShown(shape);
                return shown && shown->x == 0 && shown->y == 0;
            },
            10s))
            << ::testing::PrintToString(events.lines()) << xrandr();
        if (c.turns) {
            EXPECT_TRUE(windowSettlesInside(*boundsOfDisplayShown(shape)))
                << "the window is not on the display the viewer sees";
        }
        viewer->leave();
        events.awaitEvent({HostEvent::DisplayChanged{std::nullopt}});
        EXPECT_TRUE(testing::eventually([&] { return xrandr() == layout; }, 10s)) << xrandr();
        EXPECT_TRUE(testing::eventually([&] { return windowFrame() == frame; }, 10s));
        EXPECT_EQ(windowFrame(), frame);
        engine->stop();
        engine.reset();
        events.take();
    }
}

/// The names of the modes the X server knows, whichever output offers them.
std::vector<std::string> modeNames(const std::string& displayName) {
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    std::vector<std::string> names;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* current = xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr)) {
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(current);
        const char* text = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(current));
        for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(current); ++i) {
            names.emplace_back(text, modes[i].name_len);
            text += modes[i].name_len;
        }
        std::free(current);
    }
    xcb_disconnect(c);
    return names;
}

std::size_t helpersModes(const std::vector<std::string>& names) {
    return std::size_t(std::count_if(names.begin(), names.end(),
                                     [](const std::string& name) { return name.starts_with("Vantory Display ("); }));
}

// A display helper killed outright while a device watches: the server starts another and gets a new display, and
// the windows that were on the old one stand on the new one as they stood, the server's own too in a mirror. Once
// the device has gone, the windows, the outputs and the modes are as they were: the dead helper's mode with them.
TEST_F(HostEngineTakeoverOnX, AHelperKilledMidwayLeavesTheWindowsWhereTheyStood) {
    const DisplayGeometry tablet{1180, 820, 1, 60};
    const std::string shape = "1180\u00d7820 pt @1x";
    // Near the right edge, where the window manager pushes windows when the display they stand on goes.
    ManagedWindow nearEdge(server->displayName(), ManagedWindow::Options{.x = 800, .y = 300, .width = 200,
                                                                          .height = 200, .pid = owner.pid()});
    ManagedWindow own(server->displayName(),
                      ManagedWindow::Options{.x = 600, .y = 450, .width = 380, .height = 250, .pid = getpid()});
    const std::vector<const ManagedWindow*> windows{window.get(), &nearEdge, &own};
    const auto frames = [&] {
        std::vector<std::optional<DisplayRect>> all;
        for (const ManagedWindow* each : windows) all.push_back(desktop->windowAccess()->frame(each->id()));
        return all;
    };
    ASSERT_TRUE(testing::eventually([&] {
        const auto now = frames();
        return nearEdge.managed() && own.managed() && now[1] && now[1]->x == 800 && now[2] && now[2]->x == 600;
    }));
    const auto before = frames();
    const std::string layout = xrandr();
    const std::size_t modesBefore = modeNames(server->displayName()).size();
    for (const arrangement::DisplayMode mode : {arrangement::DisplayMode::takeover, arrangement::DisplayMode::mirror}) {
        SCOPED_TRACE(arrangement::rawValue(mode));
        startEngine(mode);
        auto viewer = viewerAsking(tablet);
        events.awaitEvent(logLine(mode == arrangement::DisplayMode::takeover
                                      ? "desktop moved onto the virtual display (2 windows)"
                                      : "screen is now showing the virtual display"));
        // The windows on the display as the arrangement left them, once the window manager is done with them.
        std::vector<std::optional<DisplayRect>> onDisplay;
        ASSERT_TRUE(testing::eventually([&] {
            const auto now = frames();
            const bool settled = now == onDisplay;
            onDisplay = now;
            if (!settled) std::this_thread::sleep_for(300ms);
            return settled;
        }));

        const std::vector<pid_t> helpers = helpersOfThisProcess();
        ASSERT_EQ(helpers.size(), 1u);
        ::kill(helpers.front(), SIGKILL);
        events.awaitEvents(
            [&](const std::vector<HostEvent>& seen) {
                return std::count(seen.begin(), seen.end(), HostEvent{HostEvent::DisplayChanged{shape}}) == 2;
            },
            "a second display");
        events.awaitEvent(logLine("windows: restored 3/3"));
        EXPECT_TRUE(testing::eventually([&] { return frames() == onDisplay; }));
        EXPECT_EQ(frames(), onDisplay) << "the windows are not where they stood on the display";

        viewer->leave();
        events.awaitEvent({HostEvent::DisplayChanged{std::nullopt}});
        EXPECT_TRUE(testing::eventually([&] { return frames() == before; }));
        EXPECT_EQ(frames(), before);
        EXPECT_TRUE(testing::eventually([&] { return xrandr() == layout; }, 10s)) << xrandr();
        EXPECT_EQ(helpersModes(modeNames(server->displayName())), 0u) << "a helper's mode stayed on the X server";
        EXPECT_EQ(modeNames(server->displayName()).size(), modesBefore);
        engine->stop();
        engine.reset();
        events.take();
    }
}

// The dummy driver keeps every output it has shown "connected"; the viewers after the fifteenth still get theirs.
// They come no faster than the guard against churning geometry lets displays be made.
TEST_F(HostEngineTakeoverOnX, TwentyViewersInARowEachGetTheirDisplay) {
    const DisplayHelperSession::Settings guard;
    const auto window = std::chrono::duration<double>(guard.churnWindow) + 500ms;
    startEngine(arrangement::DisplayMode::extend);
    const HostEvent shown{HostEvent::DisplayChanged{"640\u00d7480 pt @1x"}};
    const HostEvent gone{HostEvent::DisplayChanged{std::nullopt}};
    std::vector<std::chrono::steady_clock::time_point> started;
    for (int session = 1; session <= 20; ++session) {
        SCOPED_TRACE("viewer " + std::to_string(session));
        if (started.size() >= std::size_t(guard.maximumReplacements))
            std::this_thread::sleep_until(started[started.size() - std::size_t(guard.maximumReplacements)] +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(window));
        auto viewer = viewerAsking({640, 480, 1, 60});
        ASSERT_TRUE(arrived(events.awaitEvent(shown), shown)) << ::testing::PrintToString(events.lines());
        // Taken once the display is shown, so never before the guard counted its request, however slow the start.
        started.push_back(std::chrono::steady_clock::now());
        viewer->leave();
        ASSERT_TRUE(arrived(events.awaitEvent(gone), gone));
        events.take();
        probeOutputs();
    }
}

// The physical screen shows the device's smaller mode while it mirrors, and the window manager pulls windows onto
// it, the server's own among them; they are back where they were once the viewer has gone.
TEST_F(HostEngineTakeoverOnX, WindowsComeBackWhereTheyWereAfterMirroring) {
    ManagedWindow pulled(server->displayName(), ManagedWindow::Options{.x = 700,
                                                                        .y = 500,
                                                                        .width = 250,
                                                                        .height = 200,
                                                                        .pid = owner.pid(),
                                                                        .borderWidth = 1});
    ManagedWindow own(server->displayName(),
                      ManagedWindow::Options{.x = 918, .y = 60, .width = 100, .height = 300, .pid = getpid()});
    const auto frameOf = [&](const ManagedWindow& window) { return desktop->windowAccess()->frame(window.id()); };
    ASSERT_TRUE(testing::eventually([&] { return pulled.managed() && frameOf(pulled) && frameOf(pulled)->x == 700; }));
    ASSERT_TRUE(testing::eventually([&] { return own.managed() && frameOf(own) && frameOf(own)->x == 918; }));
    const auto before = frameOf(pulled);
    const auto ownBefore = frameOf(own);
    const auto beforeFirst = windowFrame();
    const std::string layout = xrandr();
    startEngine(arrangement::DisplayMode::mirror);
    auto viewer = viewerAsking({640, 480, 1, 60});
    const HostEvent mirrored = logLine("screen is now showing the virtual display");
    ASSERT_TRUE(arrived(events.awaitEvent(mirrored), mirrored));
    ASSERT_TRUE(testing::eventually([&] { return frameOf(pulled) && frameOf(pulled)->x < 640; }))
        << "the window manager left the window off the mirrored screen";
    ASSERT_TRUE(testing::eventually([&] { return frameOf(own) && frameOf(own)->x < 640; }))
        << "the window manager left the server's window off the mirrored screen";

    viewer->leave();
    const HostEvent gone{HostEvent::DisplayChanged{std::nullopt}};
    ASSERT_TRUE(arrived(events.awaitEvent(gone), gone));
    EXPECT_TRUE(testing::eventually(
        [&] { return frameOf(pulled) == before && frameOf(own) == ownBefore && windowFrame() == beforeFirst; }));
    EXPECT_EQ(frameOf(pulled), before);
    EXPECT_EQ(frameOf(own), ownBefore) << "the server's own window was not put back";
    EXPECT_EQ(windowFrame(), beforeFirst);
    EXPECT_TRUE(testing::eventually([&] { return xrandr() == layout; })) << xrandr();
}

/// What a device of one shape gets: the size of its display, and the pictures it decodes of the stream.
struct ShapeSeen {
    std::vector<std::string> said;
    std::optional<std::string> captured;
    std::optional<VideoFormat> format;
    std::vector<std::pair<int, int>> pictures;
};

/// The frames a viewer was sent, decoded by the device's own decoder from the format it was sent.
std::vector<std::pair<int, int>> decodedSizes(const VideoFormat& format, const std::vector<Message>& frames) {
    auto decoder = VideoDecoder::make();
    testing::Recorder<std::pair<int, int>> sizes;
    decoder->setOnDecoded([&sizes](std::shared_ptr<const DecodedImage> image, MediaTime, double) {
        sizes.add({image->width(), image->height()});
    });
    decoder->setFormat(format);
    for (const Message& frame : frames) {
        const auto [header, data] = VideoFrameHeader::decode(frame.payload);
        decoder->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    }
    EXPECT_TRUE(sizes.waitForCount(frames.size(), 60s)) << "not every frame decoded";
    decoder->invalidate();
    return sizes.all();
}

/// Phones and tablets as devices report them, in points, and a shape of odd points; each at scales 1, 2 and 3.
/// X grants one pixel per point, so a display of scale 2 has the points' size and one of scale 3 half as much
/// again: 585 × 1266 for the commonest phone.
class DeviceShapesOnX : public HostEngineTakeoverOnX {
protected:
    struct Shape {
        std::int64_t width, height, scale;
        std::string text() const {
            return std::to_string(width) + "x" + std::to_string(height) + " @" + std::to_string(scale);
        }
        std::int64_t pixels(std::int64_t points) const { return scale == 3 ? points * 3 / 2 : points; }
    };

    static std::vector<Shape> shapes() {
        const std::pair<std::int64_t, std::int64_t> devices[] = {{390, 844},  {393, 852},  {428, 926},   {430, 932},
                                                                 {820, 1180}, {834, 1194}, {1024, 1366}, {391, 845}};
        std::vector<Shape> all;
        for (const auto& [width, height] : devices)
            for (std::int64_t scale : {1, 2, 3}) all.push_back({width, height, scale});
        return all;
    }

    /// One viewer of `shape` on an engine of its own (the guard against churning geometry counts an engine's
    /// displays), until it has its first frame; then it goes and the desktop is put back.
    ShapeSeen watch(arrangement::DisplayMode mode, const Shape& shape) {
        startEngine(mode, encoders);
        auto viewer = std::make_shared<testing::RecordingPeer>();
        HostEngineTestAccess::addViewer(*engine, viewer, "Test Phone");
        viewer->receive(Message(MessageType::hello,
                                ClientHello(1, "Test Phone", "iOS", {VideoProfile::universal()},
                                            shape.width * shape.scale, shape.height * shape.scale, {})
                                    .encoded()));
        viewer->receive(Message(MessageType::displayGeometry,
                                DisplayGeometry{shape.width, shape.height, shape.scale, 60}.encoded()));
        ShapeSeen seen;
        if (viewer->awaitSent(MessageType::videoFormat) && viewer->awaitSent(MessageType::videoFrame)) {
            seen.format = VideoFormat::decode(viewer->sent(MessageType::videoFormat).front().payload);
            seen.pictures = decodedSizes(*seen.format, viewer->sent(MessageType::videoFrame));
        }
        seen.said = events.lines();
        for (const std::string& line : seen.said)
            if (line.starts_with("capturing display ")) seen.captured = line.substr(line.find(": ") + 2);
        viewer->leave();
        events.awaitEvent({HostEvent::DisplayChanged{std::nullopt}});
        // Said only of an arrangement that was made: the desktop was extended, mirrored or taken over.
        if (mode != arrangement::DisplayMode::extend) events.awaitEvent(logLine("desktop restored"));
        engine->stop();
        engine.reset();
        events.take();
        return seen;
    }

    /// Each shape gives its display at the size asked for, and pictures of the size the stream announces: the
    /// display's, less a last column or row of odd pixels, which 4:2:0 cannot carry.
    void everyShapeGetsAPicture(arrangement::DisplayMode mode) {
        if (IsSkipped()) return;
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(shape.text());
            const std::int64_t width = shape.pixels(shape.width), height = shape.pixels(shape.height);
            const ShapeSeen seen = watch(mode, shape);
            EXPECT_EQ(seen.captured, std::to_string(width) + "x" + std::to_string(height) + " px");
            ASSERT_TRUE(seen.format) << "no picture; the host said " << ::testing::PrintToString(seen.said);
            EXPECT_EQ(seen.format->pixelWidth, width & ~1);
            EXPECT_EQ(seen.format->pixelHeight, height & ~1);
            ASSERT_FALSE(seen.pictures.empty());
            for (const auto& [pictureWidth, pictureHeight] : seen.pictures) {
                EXPECT_EQ(pictureWidth, seen.format->pixelWidth);
                EXPECT_EQ(pictureHeight, seen.format->pixelHeight);
            }
        }
    }

    std::shared_ptr<EncoderSessionFactory> encoders =
        std::make_shared<FfmpegEncoderFactory>(FfmpegEncoderFactory::Options{2});
};

TEST_F(DeviceShapesOnX, EveryShapeGetsAPictureBesideTheScreen) {
    everyShapeGetsAPicture(arrangement::DisplayMode::extend);
}

TEST_F(DeviceShapesOnX, EveryShapeGetsAPictureOfTheMirroredScreen) {
    everyShapeGetsAPicture(arrangement::DisplayMode::mirror);
}

TEST_F(DeviceShapesOnX, EveryShapeGetsAPictureOfTheDesktopItTookOver) {
    everyShapeGetsAPicture(arrangement::DisplayMode::takeover);
}

} // namespace
} // namespace quillmoor
