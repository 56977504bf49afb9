// The program end to end, driven as a person drives it: on a private display with a tray, a click on the icon
// opens the panel, the main window shows a pairing code as a QR code, the panel's "New code" replaces it, and a
// device reads the new code off the screen, pairs over QUIC, comes back with the credential it was issued, and
// watches the screen and shares the clipboard.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "testing/TestDevice.hpp"
#include "Vantory_Server/ui/MainWindow.hpp"
#include "Vantory_Server/ui/MenuBarView.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::patiently;
using testing::said;
using testing::ServerProcess;
using testing::TestDevice;

// The query items of a pairing link; its values here are plain letters and digits.
std::map<std::string, std::string> queryOf(const std::string& link) {
    std::map<std::string, std::string> items;
    const auto query = link.find('?');
    if (link.rfind("quillmoor://pair?", 0) != 0 || query == std::string::npos) return items;
    std::istringstream pairs(link.substr(query + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const auto equals = pair.find('=');
        if (equals != std::string::npos) items[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return items;
}

// Where the element named `name` with the role `role` is on the screen, found as a screen reader finds it;
// none while the program does not show it. A label's name is its value.
std::optional<QRect> frameOf(AccessibilityAccess& access, pid_t pid, const std::string& role, const std::string& name) {
    try {
        const auto application = access.application(pid);
        if (!application) return std::nullopt;
        auto pending = access.windows(*application).value_or(std::vector<AccessibleElement>{});
        while (!pending.empty()) {
            const AccessibleElement element = pending.back();
            pending.pop_back();
            const auto values = access.read(element);
            if (!values) continue;
            const bool named = values->title == AccessibleAttribute(name) || values->value == AccessibleAttribute(name);
            if (values->role == role && named && values->frame && values->frame->width > 0)
                return QRect(int(values->frame->x), int(values->frame->y), int(values->frame->width),
                             int(values->frame->height));
            pending.insert(pending.end(), values->children.begin(), values->children.end());
        }
    } catch (const AccessibilityFailure&) {
    }
    return std::nullopt;
}

struct Point {
    int x = 0, y = 0;
};

std::optional<Point> centreOf(AccessibilityAccess& access, pid_t pid, const std::string& role,
                              const std::string& name) {
    const auto frame = frameOf(access, pid, role, name);
    if (!frame) return std::nullopt;
    return Point{frame->center().x(), frame->center().y()};
}

// How many pixels of `image` inside `area` (in the image's own coordinates) are within `tolerance` of `colour`
// in every channel.
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// Runs of consecutive indices in [from, to) for which `inked` holds, as [first, last] pairs.
template <class Inked>
std::vector<std::pair<int, int>> runs(int from, int to, Inked inked) {
    std::vector<std::pair<int, int>> found;
    for (int index = from; index < to; ++index) {
        if (!inked(index)) continue;
        if (!found.empty() && found.back().second == index - 1)
            found.back().second = index;
        else
            found.emplace_back(index, index);
    }
    return found;
}

// The centres of the pictures in the `band`th band of the panel shown at `panel` on `screen`, found by their look,
// as a person who sees the panel finds them: a band is a run of rows with something
// drawn in the panel's right half (the header, then the pairing block); the panel's dividers are one line thin
// and count as no band. A picture is a run of columns with something dark in the band: the light outlines of
// the kit's buttons do not count, so a button is its symbol.
std::vector<Point> picturesInBand(const QImage& screen, const QRect& panel, std::size_t band) {
    const QColor background = screen.pixelColor(panel.left() + 3, panel.center().y());
    auto inkedIn = [&](int left, int top, int right, int bottom, int threshold) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                const QColor colour = screen.pixelColor(x, y);
                if (std::abs(colour.red() - background.red()) + std::abs(colour.green() - background.green()) +
                        std::abs(colour.blue() - background.blue()) > threshold)
                    return true;
            }
        return false;
    };
    constexpr int anything = 90, dark = 300;
    const int left = panel.left() + panel.width() / 2, right = panel.right() - 8;
    std::vector<std::pair<int, int>> bands;
    for (const auto& found : runs(panel.top(), panel.bottom(), [&](int y) { return inkedIn(left, y, right, y, anything); }))
        if (found.second - found.first > 3) bands.push_back(found);
    if (bands.size() <= band) return {};
    const int top = bands[band].first, bottom = bands[band].second;
    // A symbol may have a column or two without ink (the QR code's does); a few columns join it.
    std::vector<std::pair<int, int>> pictures;
    for (const auto& columns : runs(left, right, [&](int x) { return inkedIn(x, top, x, bottom, dark); })) {
        if (!pictures.empty() && columns.first - pictures.back().second <= 4)
            pictures.back().second = columns.second;
        else
            pictures.push_back(columns);
    }
    std::vector<Point> centres;
    for (const auto& picture : pictures) {
        const auto rows = runs(top, bottom + 1, [&](int y) { return inkedIn(picture.first, y, picture.second, y, dark); });
        centres.push_back({(picture.first + picture.second) / 2, (rows.front().first + rows.back().second) / 2});
    }
    return centres;
}

// "New code" in the panel: of the pairing block's two buttons at its right, the left one.
std::optional<Point> newCodeButton(const QImage& screen, const QRect& panel) {
    const auto pictures = picturesInBand(screen, panel, 1);
    if (pictures.size() < 2) return std::nullopt;
    return pictures[pictures.size() - 2];
}

// The panel's server switch, at the right of its header.
std::optional<Point> serverSwitch(const QImage& screen, const QRect& panel) {
    const auto pictures = picturesInBand(screen, panel, 0);
    if (pictures.empty()) return std::nullopt;
    return pictures.back();
}

class ProgramEndToEnd : public testing::Program {
protected:
    void SetUp() override {
        Program::SetUp();
        // The test finds the windows' buttons over the accessibility bus of the program's session bus.
        readAccessibilityOfTheProgram();
        // Xvfb has no spare output for a virtual display: the device watches the screen itself.
        writeSettings(R"(, "host.useVirtualDisplay": false)");
        startTray();
    }

    void click(Point point) const {
        onDisplay("xdotool mousemove --sync " + std::to_string(point.x) + " " + std::to_string(point.y) +
                  " click 1");
    }
    void press(const std::string& keys) const { onDisplay("xdotool key " + keys); }
    void clickTrayIcon() const {
        const auto icon = iconInTray();
        ASSERT_TRUE(icon);
        onDisplay("xdotool mousemove --window " + *icon + " 4 4 click 1");
    }

    // The whole screen as a person sees it.
    QImage lookAtScreen() const {
        const auto path = folder_ / "screen.png";
        onDisplay("import -window root '" + path.string() + "'");
        return QImage(QString::fromStdString(path.string()));
    }
    // The part `area` of the screen, cut from the whole screen as the X server shows it, kept in the
    // screenshots folder as `name`.
    QImage grab(const std::string& name, const QRect& area) const {
        const QImage part = lookAtScreen().copy(area);
        part.save(QString::fromStdString((test::screenshotFolder() / (name + ".png")).string()));
        return part;
    }
    // The shown window whose title matches `title`, grabbed as `name`; none while there is none.
    std::optional<QImage> grabWindow(const std::string& name, const std::string& title) const {
        const auto windows = shownWindows("--name '" + title + "'");
        if (windows.empty()) return std::nullopt;
        const Geometry geometry = geometryOf(windows.front());
        return grab(name, QRect(geometry.x, geometry.y, geometry.width, geometry.height));
    }
    QRect mainWindowArea() const {
        for (const auto& window : shownWindows("--name '^Vantory Server$'")) {
            const Geometry geometry = geometryOf(window);
            if (QSize(geometry.width, geometry.height) == MainWindow::windowSize)
                return QRect(geometry.x, geometry.y, geometry.width, geometry.height);
        }
        return {};
    }
    // The pairing link of the QR code the main window shows, grabbed as `name`; empty when there is none.
    std::string readQRCode(const std::string& name) const {
        const QRect area = mainWindowArea();
        if (area.isEmpty()) return {};
        grab(name, area);
        std::string text = test::decodeQRCode(test::screenshotFolder() / (name + ".png")).text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The panel shown under the tray icon: the program's window of the panel's width on the screen.
    std::optional<QRect> shownPanel() const {
        for (const auto& window : shownWindows("--classname '^vantory-server$'")) {
            const Geometry geometry = geometryOf(window);
            if (geometry.width == MenuBarView::panelWidth)
                return QRect(geometry.x, geometry.y, geometry.width, geometry.height);
        }
        return std::nullopt;
    }
    void openPanel() const {
        if (!shownPanel()) clickTrayIcon();
    }

    // Repeats `act` until `seen` holds, as a person clicks again when a click went unnoticed while a window
    // was still coming up.
    template <class Act, class Seen>
    [[nodiscard]] static bool untilSeen(Act act, Seen seen) {
        for (int attempt = 0; attempt < 24; ++attempt) {
            act();
            if (patiently(seen, 5s)) return true;
        }
        return false;
    }

    // Opens the panel and grabs it as `name`.
    QImage grabPanel(const std::string& name) {
        std::optional<QRect> panel;
        EXPECT_TRUE(untilSeen([&] { openPanel(); }, [&] { return (panel = shownPanel()).has_value(); }));
        return panel ? grab(name, *panel) : QImage();
    }

    // Pairs, resumes, says hello and decodes the keyframe it is sent; while it watches, the panel is grabbed
    // with its session card.
    void watchAsADevice(const std::map<std::string, std::string>& link);

    // The windows a person opens from the main window, each grabbed: Activity, every settings tab and the sheet
    // that adds an agent.
    void lookThroughTheWindows(AccessibilityAccess& access, ServerProcess& server);
};

TEST_F(ProgramEndToEnd, APersonPairsADeviceThatThenWatchesTheScreen) {
    auto server = launch({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_TRUE(patiently([&] { return iconInTray().has_value(); })) << said(*server);
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);

    // No code yet: the panel offers the main window, where "Show pairing code" makes one.
    grabPanel("program-panel-running");
    ASSERT_TRUE(untilSeen([&] { press("ctrl+o"); }, [&] { return showsMainWindow(); }))
        << said(*server);
    auto access = AtspiAccessibility::open();
    std::optional<QRect> showCode, allowed;
    ASSERT_TRUE(patiently([&] {
        showCode = frameOf(*access, server->pid(), "AXButton", "Show pairing code");
        allowed = frameOf(*access, server->pid(), "AXStaticText", "Allowed");
        return showCode && allowed;
    }, 60s));
    // What the kit's style sheet draws shows on the real screen: the prominent button in the accent colour, and
    // a granted permission's "Allowed" in the positive green.
    const QRect window = mainWindowArea();
    const QImage withoutCode = grab("program-main-window-without-code", window);
    const int buttonArea = showCode->width() * showCode->height();
    EXPECT_GT(pixelsNear(withoutCode, showCode->translated(-window.topLeft()), Theme::accent(), 8), buttonArea / 3)
        << "\"Show pairing code\" is not drawn in the accent colour";
    EXPECT_GT(pixelsNear(withoutCode, allowed->translated(-window.topLeft()), Theme::positive(), 24), 3)
        << "\"Allowed\" is not drawn in green";

    std::string first;
    ASSERT_TRUE(untilSeen([&] { click({showCode->center().x(), showCode->center().y()}); },
                          [&] { return !(first = readQRCode("program-main-window-with-code")).empty(); }));
    const auto firstLink = queryOf(first);
    ASSERT_EQ(firstLink.count("code"), 1u) << first;

    // "New code" in the panel replaces the code the main window shows beside it.
    std::optional<QRect> panel;
    ASSERT_TRUE(untilSeen([&] { openPanel(); }, [&] { return (panel = shownPanel()).has_value(); }));
    grab("program-panel-with-code", *panel);
    std::optional<Point> newCode;
    ASSERT_TRUE(patiently([&] { return (newCode = newCodeButton(lookAtScreen(), *panel)).has_value(); }, 60s))
        << "no pairing block in the panel";
    std::string second;
    ASSERT_TRUE(untilSeen([&] { click(*newCode); }, [&] {
        second = readQRCode("program-main-window-new-code");
        return !second.empty() && second != first;
    })) << first;
    // The window's grab is taken again once the panel over it has closed.
    ASSERT_TRUE(untilSeen([&] { press("Escape"); }, [&] { return !shownPanel(); }));
    EXPECT_EQ(readQRCode("program-main-window-new-code"), second);
    const auto link = queryOf(second);
    ASSERT_TRUE(PairingCode::isWellFormed(link.count("code") ? link.at("code") : "")) << second;
    EXPECT_NE(link.at("code"), firstLink.at("code"));
    EXPECT_EQ(link.count("port") ? link.at("port") : "", std::to_string(port_)) << second;

    watchAsADevice(link);
    EXPECT_FALSE(HasFailure()) << said(*server);

    lookThroughTheWindows(*access, *server);

    // The panel's switch stops the server; then the panel's other rows: the settings, then quitting in order.
    std::optional<Point> switchAt;
    ASSERT_TRUE(untilSeen([&] { openPanel(); }, [&] {
        return (panel = shownPanel()) && (switchAt = serverSwitch(lookAtScreen(), *panel)).has_value();
    }));
    click(*switchAt);
    ASSERT_TRUE(server->waitForLine("stopped")) << said(*server);
    grabPanel("program-panel-stopped");
    // The settings window is open already, on the tab last shown, which names it.
    ASSERT_TRUE(untilSeen([&] { press("ctrl+comma"); }, [&] { return focusIsIn("^Agents$"); }));
    ASSERT_TRUE(untilSeen([&] { openPanel(); }, [&] { return shownPanel().has_value(); }));
    ASSERT_TRUE(untilSeen([&] { press("ctrl+q"); }, [&] { return server->waitForExit(0s).has_value(); }))
        << said(*server);
    EXPECT_EQ(server->waitForExit(), 0) << said(*server);
    EXPECT_FALSE(serving());
}

void ProgramEndToEnd::lookThroughTheWindows(AccessibilityAccess& access, ServerProcess& server) {
    ASSERT_TRUE(untilSeen([&] { openPanel(); }, [&] { return shownPanel().has_value(); }));
    ASSERT_TRUE(untilSeen([&] { press("ctrl+o"); }, [&] { return focusIsIn("^Vantory Server$"); }));
    ASSERT_TRUE(untilSeen([&] { press("ctrl+alt+l"); }, [&] { return focusIsIn("^Activity$"); }));
    EXPECT_TRUE(grabWindow("program-activity", "^Activity$"));

    ASSERT_TRUE(untilSeen([&] { press("ctrl+comma"); }, [&] { return focusIsIn("^Connection$"); }));
    EXPECT_TRUE(grabWindow("program-settings-connection", "^Connection$"));
    for (const char* tab : {"Display", "Video", "Agents"}) {
        const std::string title = std::string("^") + tab + "$";
        ASSERT_TRUE(untilSeen([&] { press("ctrl+Tab"); }, [&] { return showsWindow(title); })) << tab;
        std::string name = "program-settings-" + std::string(tab);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(patiently([&] { return grabWindow(name, title).has_value(); }, 30s)) << tab;
    }

    std::optional<Point> add;
    ASSERT_TRUE(patiently([&] { return (add = centreOf(access, server.pid(), "AXButton", "Add Agent…")).has_value(); }, 60s));
    ASSERT_TRUE(untilSeen([&] { click(*add); }, [&] { return showsWindow("^Add an Agent$"); }));
    press("Return");
    ASSERT_TRUE(server.waitForLine("added agent \"Claude Code\"")) << said(server);
    EXPECT_TRUE(patiently([&] {
        return frameOf(access, server.pid(), "AXStaticText", "Claude Code Added").has_value() &&
               grabWindow("program-agent-sheet-added", "^Add an Agent$").has_value();
    }, 60s));
    press("Escape");
}

void ProgramEndToEnd::watchAsADevice(const std::map<std::string, std::string>& link) {
    ASSERT_EQ(link.count("fp"), 1u);
    DeviceKeys keys;
    // The device trusts the key the QR code names; the host presenting another would fail the connection.
    keys.trust().trust(link.at("fp"), testing::loopbackHost);
    {
        auto pairing = TestDevice::connect(port_, keys, SessionPurpose::display,
                                           TestDevice::answering(keys, "Test Phone", SessionPurpose::display,
                                                                 PairingCode::formatted(link.at("code"))));
        const auto result = pairing->awaitResult();
        ASSERT_TRUE(result && result->accepted) << "pairing was refused";
    }
    auto device = TestDevice::connect(port_, keys, SessionPurpose::display,
                                      TestDevice::answering(keys, "Test Phone", SessionPurpose::display));
    const auto resumed = device->awaitResult();
    ASSERT_TRUE(resumed && resumed->accepted) << "the paired device was not let back in";

    device->send(Message(MessageType::hello, ClientHello(1, "Test Phone", "iPadOS", {VideoProfile::universal()},
                                                         2360, 1640, {Feature::clipboard})
                                                 .encoded()));
    const auto hello = device->awaitMessage(MessageType::serverHello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(ServerHello::decode(hello->payload).featureSet(), FeatureSet{Feature::clipboard});
    const auto format = device->awaitMessage(MessageType::videoFormat);
    ASSERT_TRUE(format);
    const auto frames = device->awaitMessages(MessageType::videoFrame, 1);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames.front().flags.contains(MessageFlags::keyframe));

    auto decoder = VideoDecoder::make();
    std::atomic<int> decodedWidth = 0;
    decoder->setOnDecoded([&](std::shared_ptr<const DecodedImage> image, MediaTime, double) {
        decodedWidth = image->width();
    });
    decoder->setFormat(VideoFormat::decode(format->payload));
    const auto [header, data] = VideoFrameHeader::decode(frames.front().payload);
    decoder->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    EXPECT_TRUE(patiently([&] { return decodedWidth > 0; }, 60s)) << "the keyframe did not decode";
    decoder->invalidate();
    grabPanel("program-panel-session");
    press("Escape");

    // What is copied on the desktop reaches the device.
    const std::string copied = "copied on the desktop";
    onDisplay("sh -c \"printf '" + copied + "' | xclip -selection clipboard -i >/dev/null 2>&1\"");
    const auto offer = device->awaitMessage(MessageType::clipboardOffer);
    ASSERT_TRUE(offer) << "the desktop's clipboard was not offered";
    const auto items = ClipboardOffer::decode(offer->payload).items;
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(std::any_of(items.front().begin(), items.front().end(), [&](const ClipboardRepresentation& form) {
        return form.inlineData == Bytes(copied.begin(), copied.end());
    }));
}

} // namespace
} // namespace quillmoor
