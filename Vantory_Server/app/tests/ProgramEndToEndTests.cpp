// The program end to end, driven as a person drives it: on a private display with a tray, a click on the icon
// opens the panel, the main window shows a pairing code as a QR code, the panel's "New code" replaces it, and a
// device reads the new code off the screen, pairs over QUIC, comes back with the credential it was issued, and
// watches the screen and shares the clipboard.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "Vantory_Server/tests/support/TestDevice.hpp"
#include "Vantory_Server/ui/MenuBarView.hpp"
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

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::patiently;
using testing::said;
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

struct Point {
    int x = 0, y = 0;
};

// Where the centre of the element named `name` with the role `role` is on the screen, found as a screen
// reader finds it; none while the program does not show it.
std::optional<Point> centreOf(AccessibilityAccess& access, pid_t pid, const std::string& role,
                              const std::string& name) {
    try {
        const auto application = access.application(pid);
        if (!application) return std::nullopt;
        auto pending = access.windows(*application).value_or(std::vector<AccessibleElement>{});
        while (!pending.empty()) {
            const AccessibleElement element = pending.back();
            pending.pop_back();
            const auto values = access.read(element);
            if (!values) continue;
            if (values->role == role && values->title == AccessibleAttribute(name) && values->frame)
                return Point{int(values->frame->x + values->frame->width / 2),
                             int(values->frame->y + values->frame->height / 2)};
            pending.insert(pending.end(), values->children.begin(), values->children.end());
        }
    } catch (const AccessibilityFailure&) {
    }
    return std::nullopt;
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

// The centre of "New code" in the panel shown at `panel` on `screen`, found by its look: the pairing block is
// the second band below the header that has something drawn at the panel's right, and its two rightmost
// pictures are "New code" and "Show QR code". The panel's dividers are one line thin and count as no band.
std::optional<Point> newCodeButton(const QImage& screen, const QRect& panel) {
    const QColor background = screen.pixelColor(panel.left() + 3, panel.center().y());
    auto inkedIn = [&](int left, int top, int right, int bottom) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                const QColor colour = screen.pixelColor(x, y);
                if (std::abs(colour.red() - background.red()) + std::abs(colour.green() - background.green()) +
                        std::abs(colour.blue() - background.blue()) > 90)
                    return true;
            }
        return false;
    };
    const int left = panel.left() + panel.width() / 2, right = panel.right() - 8;
    std::vector<std::pair<int, int>> bands;
    for (const auto& band : runs(panel.top(), panel.bottom(), [&](int y) { return inkedIn(left, y, right, y); }))
        if (band.second - band.first > 3) bands.push_back(band);
    if (bands.size() < 2) return std::nullopt;
    const int top = bands[1].first, bottom = bands[1].second;
    const auto pictures = runs(left, right, [&](int x) { return inkedIn(x, top, x, bottom); });
    if (pictures.size() < 2) return std::nullopt;
    const auto& newCode = pictures[pictures.size() - 2];
    const auto rows =
        runs(top, bottom + 1, [&](int y) { return inkedIn(newCode.first, y, newCode.second, y); });
    return Point{(newCode.first + newCode.second) / 2, (rows.front().first + rows.back().second) / 2};
}

class ProgramEndToEnd : public testing::Program {
protected:
    void SetUp() override {
        Program::SetUp();
        // The test finds the windows' buttons over the accessibility bus of the program's session bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        ::setenv("DISPLAY", display_->displayName().c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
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

    // The whole screen as a person sees it, kept in the screenshots folder as `name`.
    QImage lookAtScreen(const std::string& name) const {
        const auto path = test::screenshotFolder() / (name + ".png");
        onDisplay("import -window root '" + path.string() + "'");
        return QImage(QString::fromStdString(path.string()));
    }
    // The pairing link of the QR code on the screen; empty when there is none.
    std::string readQRCode(const std::string& name) const {
        lookAtScreen(name);
        std::string text = test::decodeQRCode(test::screenshotFolder() / (name + ".png")).text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The panel shown under the tray icon: the program's window of the panel's width on the screen.
    std::optional<QRect> shownPanel() const {
        for (const auto& window : shownWindows("--classname '^vantory-server$'")) {
            std::istringstream geometry(onDisplay("xdotool getwindowgeometry --shell " + window));
            std::map<std::string, int> values;
            for (std::string line; std::getline(geometry, line);) {
                const auto equals = line.find('=');
                if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
            }
            if (values["WIDTH"] == MenuBarView::panelWidth)
                return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
        }
        return std::nullopt;
    }

    // Repeats `act` until `seen` holds, as a person clicks again when a click went unnoticed while a window
    // was still coming up.
    template <class Act, class Seen>
    static bool untilSeen(Act act, Seen seen) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            act();
            if (patiently(seen, 20s)) return true;
        }
        return false;
    }

    // Pairs, resumes, says hello and decodes the keyframe it is sent.
    void watchAsADevice(const std::map<std::string, std::string>& link);
};

TEST_F(ProgramEndToEnd, APersonPairsADeviceThatThenWatchesTheScreen) {
    auto server = launch({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_TRUE(patiently([&] { return iconInTray().has_value(); })) << said(*server);
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);

    // No code yet: the panel offers the main window, where "Show pairing code" makes one.
    ASSERT_TRUE(untilSeen([&] { clickTrayIcon(); }, [&] { return shownPanel().has_value(); })) << said(*server);
    lookAtScreen("program-panel-without-code");
    ASSERT_TRUE(untilSeen([&] { press("ctrl+o"); }, [&] { return showsWindow("^Vantory Server$"); }))
        << said(*server);
    auto access = AtspiAccessibility::open();
    std::optional<Point> showCode;
    ASSERT_TRUE(patiently([&] {
        return (showCode = centreOf(*access, server->pid(), "AXButton", "Show pairing code")).has_value();
    }, 60s));
    std::string first;
    ASSERT_TRUE(untilSeen([&] { click(*showCode); },
                          [&] { return !(first = readQRCode("program-main-window-code")).empty(); }));
    const auto firstLink = queryOf(first);
    ASSERT_EQ(firstLink.count("code"), 1u) << first;

    // "New code" in the panel replaces the code the main window shows beside it.
    std::optional<QRect> panel;
    ASSERT_TRUE(untilSeen([&] { clickTrayIcon(); }, [&] { return (panel = shownPanel()).has_value(); }));
    std::optional<Point> newCode;
    ASSERT_TRUE(patiently([&] {
        return (newCode = newCodeButton(lookAtScreen("program-panel-with-code"), *panel)).has_value();
    }, 60s)) << "no pairing block in the panel";
    std::string second;
    ASSERT_TRUE(untilSeen([&] { click(*newCode); }, [&] {
        second = readQRCode("program-main-window-new-code");
        return !second.empty() && second != first;
    })) << first;
    press("Escape");
    const auto link = queryOf(second);
    ASSERT_TRUE(PairingCode::isWellFormed(link.count("code") ? link.at("code") : "")) << second;
    EXPECT_NE(link.at("code"), firstLink.at("code"));
    EXPECT_EQ(link.count("port") ? link.at("port") : "", std::to_string(port_)) << second;

    watchAsADevice(link);
    EXPECT_FALSE(HasFailure()) << said(*server);

    server->signal(SIGTERM);
    EXPECT_EQ(server->waitForExit(), 0);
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
