// The engine on a private X server, as the program composes it: its services made from the real desktop, and a
// device over loopback QUIC that pairs, resumes, watches the screen through its own decoder and moves the pointer.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "testing/TestDevice.hpp"
#include "testing/UdpSocket.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::logLine;
using testing::PrivateXServer;
using testing::TempFolder;
using testing::TestDevice;

struct Rgb {
    double red = 0, green = 0, blue = 0;
};

/// The X server's root window as another client sees it: its background and where the pointer is.
class RootWindow {
public:
    explicit RootWindow(const std::string& displayName) : connection_(xcb_connect(displayName.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~RootWindow() { xcb_disconnect(connection_); }
    RootWindow(const RootWindow&) = delete;
    RootWindow& operator=(const RootWindow&) = delete;

    void paint(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        const std::uint32_t pixel = (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
        xcb_change_window_attributes(connection_, screen_->root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(connection_, 0, screen_->root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    std::pair<int, int> pointer() {
        auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr);
        if (!reply) return {-1, -1};
        const std::pair<int, int> position{reply->root_x, reply->root_y};
        std::free(reply);
        return position;
    }

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

/// The mean colour of a decoded 8-bit picture, back in RGB through BT.709 in the picture's own range.
Rgb meanColour(const DecodedImage& image) {
    double mean[3] = {0, 0, 0};
    for (int index = 0; index < 3; ++index) {
        const auto plane = image.plane(index);
        double sum = 0;
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) sum += image.sample(index, x, y);
        mean[index] = sum / (double(plane.width) * double(plane.height));
    }
    const bool full = image.fullRange();
    const double luma = full ? mean[0] / 255 : (mean[0] - 16) / 219;
    const double blue = (mean[1] - 128) / (full ? 255 : 224);
    const double red = (mean[2] - 128) / (full ? 255 : 224);
    return {255 * (luma + 1.5748 * red), 255 * (luma - 0.1873 * blue - 0.4681 * red), 255 * (luma + 1.8556 * blue)};
}

/// Decodes the stream from its format and first frame, as the device's viewer does; none when nothing decodes.
std::shared_ptr<const DecodedImage> decodeFirstPicture(const Message& formatMessage, const Message& frameMessage) {
    auto decoder = VideoDecoder::make();
    auto picture = std::make_shared<std::promise<std::shared_ptr<const DecodedImage>>>();
    auto decoded = picture->get_future();
    std::once_flag once;
    decoder->setOnDecoded([&, picture](std::shared_ptr<const DecodedImage> image, MediaTime, double) {
        std::call_once(once, [&] { picture->set_value(std::move(image)); });
    });
    decoder->setFormat(VideoFormat::decode(formatMessage.payload));
    const auto [header, data] = VideoFrameHeader::decode(frameMessage.payload);
    decoder->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    if (decoded.wait_for(60s) != std::future_status::ready) return nullptr;
    auto image = decoded.get();
    decoder->invalidate();
    return image;
}

// The engine built on a real X server's desktop: every service is made from its parts and let go again.
TEST(HostEngineOnX, StartsAndStopsOnARealDesktop) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    PrivateXServer server;
    TempFolder folder;
    auto clock = Clock::system();
    auto main = std::make_shared<AsioMainExecutor>(clock);
    testing::HostEventLog events;
    HostConfiguration configuration;
    configuration.port = testing::UdpSocket::freePort();
    {
        auto engine = HostEngine::make(configuration, X11Desktop::open(server.displayName(), clock),
                                       {.main = main,
                                        .clock = clock,
                                        .supportFolder = folder.path(),
                                        .pairedClients = std::make_shared<PairedClients>("paired-clients",
                                                                                         folder.path(), clock),
                                        .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                        .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol")});
        engine->setOnEvent(events.handler());
        engine->start();
        engine->stop();
    }
    const auto lines = events.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("host key ", 0), 0u);
    EXPECT_EQ(lines[1], "listening on port " + std::to_string(configuration.port) + " over QUIC");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "no Accessibility permission: input from clients will be ignored"),
              0)
        << "XTest is there";
    EXPECT_EQ(lines.back(), "stopped");
}

} // namespace
} // namespace quillmoor

namespace quillmoor {
namespace {

class HostEngineOnXDevice : public ::testing::Test {
protected:
    static constexpr int width = 640;
    static constexpr int height = 360;

    HostEngineOnXDevice() {
        HostConfiguration configuration;
        configuration.port = testing::UdpSocket::freePort();
        configuration.useVirtualDisplay = false;
        configuration.fps = 30;
        engine_ = HostEngine::make(configuration, X11Desktop::open(server_.displayName(), clock_),
                                   {.main = main_,
                                    .clock = clock_,
                                    .supportFolder = folder_.path(),
                                    .pairedClients = paired_,
                                    .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                    .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol"),
                                    .clipboard = nullptr,
                                    .homeFolder = folder_.path(),
                                    .hostName = [] { return std::optional<std::string>("Test Host"); }});
        engine_->setOnEvent(events_.handler());
        engine_->start();
    }
    ~HostEngineOnXDevice() override { engine_->stop(); }

    std::uint16_t port() const { return engine_->configuration().port; }

    /// Set before the clock's and the main thread's threads start.
    testing::ScopedEnv systemBusVariable_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus"};
    PrivateXServer server_{PrivateXServer::Kind::xvfb, width, height};
    TempFolder folder_;
    std::shared_ptr<Clock> clock_ = Clock::system();
    std::shared_ptr<AsioMainExecutor> main_ = std::make_shared<AsioMainExecutor>(clock_);
    std::shared_ptr<PairedClients> paired_ = std::make_shared<PairedClients>("paired-clients", folder_.path(), clock_);
    testing::HostEventLog events_;
    std::shared_ptr<HostEngine> engine_;
};

TEST_F(HostEngineOnXDevice, APairedDeviceResumesSeesTheRootColourAndMovesThePointer) {
    RootWindow root(server_.displayName());
    root.paint(200, 40, 90);

    DeviceKeys keys;
    const std::string code = paired_->beginPairing(PairingCode::generate());
    {
        auto pairing = TestDevice::connect(port(), keys, SessionPurpose::files,
                                           TestDevice::answering(keys, "Test Phone", SessionPurpose::files,
                                                                 PairingCode::formatted(code)));
        const auto result = pairing->awaitResult();
        ASSERT_TRUE(result && result->accepted);
    }
    auto device = TestDevice::connect(port(), keys, SessionPurpose::display,
                                      TestDevice::answering(keys, "Test Phone", SessionPurpose::display));
    const auto resumed = device->awaitResult();
    ASSERT_TRUE(resumed && resumed->accepted) << "the issued key resumes";
    // The display's id is the X server's own.
    const std::string captureSize = ": " + std::to_string(width) + "x" + std::to_string(height) + " px";
    ASSERT_TRUE(testing::eventually([&] {
        const auto lines = events_.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("capturing display ") && line.ends_with(captureSize);
        });
    }, 60s)) << "capture starts for the viewer";
    device->send(Message(MessageType::hello,
                         ClientHello(1, "Test Phone", "iPadOS", {VideoProfile::universal()}, 2360, 1640, {}).encoded()));
    const auto hello = device->awaitMessage(MessageType::serverHello);
    ASSERT_TRUE(hello);
    EXPECT_TRUE(ServerHello::decode(hello->payload).inputEnabled) << "XTest is there";

    const auto format = device->awaitMessage(MessageType::videoFormat);
    const auto frames = device->awaitMessages(MessageType::videoFrame, 1);
    ASSERT_TRUE(format);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].flags.contains(MessageFlags::keyframe));
    const auto picture = decodeFirstPicture(*format, frames[0]);
    ASSERT_TRUE(picture) << "the device decodes the first frame";
    EXPECT_EQ(picture->width(), width);
    EXPECT_EQ(picture->height(), height);
    const Rgb seen = meanColour(*picture);
    EXPECT_NEAR(seen.red, 200, 6);
    EXPECT_NEAR(seen.green, 40, 6);
    EXPECT_NEAR(seen.blue, 90, 6);

    InputEvent move;
    move.kind = InputEvent::Kind::pointerMove;
    move.x = 0.25f;
    move.y = 0.75f;
    device->send(Message(MessageType::input, move.encoded()));
    // A quarter across and three quarters down, give or take the rounding to a whole pixel.
    EXPECT_TRUE(testing::eventually([&] {
        const auto [x, y] = root.pointer();
        return std::abs(x - width / 4) <= 1 && std::abs(y - height * 3 / 4) <= 1;
    }, 60s)) << "the pointer is at " << root.pointer().first << "," << root.pointer().second;
}

} // namespace
} // namespace quillmoor
