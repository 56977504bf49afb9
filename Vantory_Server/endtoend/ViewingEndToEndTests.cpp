// A paired device watching and driving the desktop of the private X server through the whole host: its hello,
// the video it decodes, the cursor, pings, input landing in a window, its network reports, and the computer
// sleeping and waking while it watches.

#include "Vantory_Server/endtoend/DeviceScreen.hpp"
#include "Vantory_Server/endtoend/HostEndToEnd.hpp"
#include "testing/x11/InputRecorder.hpp"
#include "testing/x11/TestWindow.hpp"
#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/messages/CursorUpdate.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"

#include <xcb/xcb.h>

#include <cstdio>

namespace quillmoor::testing {
namespace {

const Rgb rootColour{0x33, 0x66, 0xcc};
const Rgb colourAfterWake{0xcc, 0x99, 0x33};

std::string hexOf(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

Message input(InputEvent::Kind kind, float x, float y, std::uint16_t keyCode = 0) {
    InputEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.keyCode = keyCode;
    return Message(MessageType::input, event.encoded());
}

/// The width and height a PNG's header gives.
std::pair<std::uint32_t, std::uint32_t> pngSize(const Bytes& png) {
    const auto word = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    return png.size() < 24 ? std::pair(0u, 0u) : std::pair(word(16), word(20));
}

std::size_t keyframes(TestDevice& device) {
    const auto frames = device.messages(MessageType::videoFrame);
    return std::size_t(std::count_if(frames.begin(), frames.end(), [](const Message& frame) {
        return frame.flags.contains(MessageFlags::keyframe);
    }));
}

/// Whether the device's screen comes to show `colour` in its middle.
bool shows(const DeviceScreen& screen, const Rgb& colour) {
    return processUntil([&] { return screen.meanColour().near(colour); });
}

TEST_F(HostEndToEnd, ADeviceWatchesAndDrivesTheDesktopThroughSleepAndWake) {
    DeviceScreen screen;
    paintRoot(hexOf(rootColour));
    // A small window in the corner with a cursor of its own, under the pointer.
    TestWindow corner(xServer->displayName(), screenWidth - 40, screenHeight - 40, 40, 40);
    corner.fill(0xff, 0xff, 0xff);
    corner.setCursor(16, 16, 3, 5, std::vector<std::uint32_t>(16 * 16, 0xffff0000));
    corner.movePointer(screenWidth - 20, screenHeight - 20);
    ASSERT_NO_FATAL_FAILURE(launch());
    StatsSample busiest;
    QObject listening;
    QObject::connect(model.get(), &HostModel::statsChanged, &listening, [&] {
        if (model->stats().encoded > busiest.encoded) busiest = model->stats();
    });
    auto device = pair(SessionPurpose::display, [&](const Message& message) { screen.take(message); });
    ASSERT_TRUE(verdict(*device) && device->result()->accepted);

    // 5. The hello is answered as the host is configured, and the clipboard and files are shared.
    device->send(hello({Feature::clipboard, Feature::files}));
    const auto answer = awaitMessage(*device, MessageType::serverHello);
    ASSERT_TRUE(answer);
    const ServerHello serverHello = ServerHello::decode(answer->payload);
    EXPECT_EQ(serverHello.protocolVersion, 1);
    EXPECT_EQ(serverHello.hostName, computerName);
    EXPECT_EQ(serverHello.selectedProfile.key(), VideoProfile::universal().key()) << "no hardware encoder here";
    EXPECT_TRUE(serverHello.inputEnabled) << "the X server has XTest";
    EXPECT_FALSE(serverHello.resizesDisplay) << "the virtual display is off";
    EXPECT_EQ(serverHello.note, std::nullopt);
    EXPECT_EQ(serverHello.featureSet(), (FeatureSet{Feature::clipboard, Feature::files}));
    EXPECT_TRUE(awaitLine("hello from " + deviceName + " (iPadOS): H.264 4:2:0 8-bit"));
    EXPECT_TRUE(awaitLine("sharing the clipboard with " + deviceName));
    EXPECT_TRUE(awaitLine(deviceName + " can browse this Mac's files"));

    // 6. Video: the format comes before the first keyframe, and the decoded picture is the root's colour.
    ASSERT_TRUE(shows(screen, rootColour))
        << "the device shows " << screen.meanColour().text() << ", the root is " << rootColour.text();
    EXPECT_TRUE(screen.last()->fullRange());
    EXPECT_EQ(screen.last()->width(), screenWidth);
    EXPECT_EQ(screen.last()->height(), screenHeight);
    EXPECT_EQ(screen.errors(), 0u);
    {
        const auto messages = device->messages();
        const auto format = std::find_if(messages.begin(), messages.end(),
                                         [](const Message& m) { return m.type == MessageType::videoFormat; });
        const auto keyframe = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
            return m.type == MessageType::videoFrame && m.flags.contains(MessageFlags::keyframe);
        });
        EXPECT_LT(format - messages.begin(), keyframe - messages.begin());
    }
    // Nothing changes on the screen now: the host encodes what it has again to answer a keyframe request.
    const std::size_t keyframesBefore = keyframes(*device);
    device->send(Message(MessageType::keyframeRequest));
    EXPECT_TRUE(processUntil([&] { return keyframes(*device) > keyframesBefore; }));
    EXPECT_TRUE(processUntil([&] { return busiest.encoded > 0 && busiest.sent > 0 && busiest.megabits > 0; }));

    // The cursor: the image it shows, and where it is as fractions of the screen.
    ASSERT_TRUE(processUntil([&] {
        const auto updates = device->messages(MessageType::cursor);
        return !updates.empty() &&
               std::fabs(CursorUpdate::decode(updates.back().payload).x - (screenWidth - 20) / float(screenWidth)) < 0.01;
    }));
    const CursorUpdate where = CursorUpdate::decode(device->messages(MessageType::cursor).back().payload);
    EXPECT_TRUE(where.visible);
    EXPECT_NEAR(where.y, (screenHeight - 20) / float(screenHeight), 0.01);
    EXPECT_NEAR(where.hotspotX, 3 / 16.0, 0.001);
    EXPECT_NEAR(where.hotspotY, 5 / 16.0, 0.001);
    const auto images = device->messages(MessageType::cursorImage);
    const auto image = std::find_if(images.begin(), images.end(), [&](const Message& m) {
        return CursorImageMessage::decode(m.payload).imageID == where.imageID;
    });
    ASSERT_NE(image, images.end()) << "the image the position names was sent";
    EXPECT_EQ(pngSize(CursorImageMessage::decode(image->payload).png), std::pair(16u, 16u));

    // 7. A ping of 8 bytes comes back as a pong of 16: the same 8, then the host's clock.
    const Bytes ping = ClockSync::pingPayload(42);
    device->send(Message(MessageType::ping, ping));
    const auto pong = awaitMessage(*device, MessageType::pong);
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->payload.size(), 16u);
    EXPECT_TRUE(std::equal(ping.begin(), ping.end(), pong->payload.begin()));

    // 8. Input lands in a window of another program.
    {
        InputRecorder window(xServer->displayName(), screenWidth, screenHeight);
        device->send(input(InputEvent::Kind::pointerMove, 0.25f, 0.5f));
        device->send(input(InputEvent::Kind::pointerDown, 0.25f, 0.5f));
        device->send(input(InputEvent::Kind::pointerUp, 0.25f, 0.5f));
        device->send(input(InputEvent::Kind::keyDown, 0.25f, 0.5f, 0x04)); // the A key
        device->send(input(InputEvent::Kind::keyUp, 0.25f, 0.5f, 0x04));
        std::vector<InputRecorder::Event> seen;
        const auto saw = [&](std::uint8_t type) {
            return std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.type == type; }) != seen.end();
        };
        ASSERT_TRUE(processUntil([&] {
            for (const auto& event : window.take()) seen.push_back(event);
            return saw(XCB_BUTTON_PRESS) && saw(XCB_BUTTON_RELEASE) && saw(XCB_KEY_PRESS) && saw(XCB_KEY_RELEASE);
        }));
        const auto press = *std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.type == XCB_BUTTON_PRESS; });
        EXPECT_EQ(press.detail, 1) << "the left button";
        EXPECT_EQ(press.x, screenWidth / 4);
        EXPECT_EQ(press.y, screenHeight / 2);
        const auto key = *std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.type == XCB_KEY_PRESS; });
        EXPECT_EQ(key.keysym, std::uint32_t('a'));
    }

    // 9. A report of 200 ms latency lowers the bitrate.
    const NetworkReport report{.bytesReceived = 500'000,
                               .framesReceived = 20,
                               .averageLatencyMilliseconds = 200,
                               .peakLatencyMilliseconds = 250};
    device->send(Message(MessageType::networkReport, report.encoded()));
    EXPECT_TRUE(awaitLine("bitrate down to 24.0 Mbps (latency 200ms)"));

    // 13. The computer sleeps and wakes; the device keeps seeing what the screen shows.
    logind.announceSleep(true);
    EXPECT_TRUE(awaitLine("system sleeping"));
    logind.announceSleep(false);
    EXPECT_TRUE(awaitLine("system woke, re-establishing"));
    paintRoot(hexOf(colourAfterWake));
    EXPECT_TRUE(shows(screen, colourAfterWake))
        << "the device shows " << screen.meanColour().text() << ", the root is " << colourAfterWake.text();
    EXPECT_FALSE(device->hasEnded());
    // Frames may still be on their way: the screen goes only once the connection has.
    device->cancel();
    EXPECT_TRUE(processUntil([&] { return device->hasEnded(); }));
}

} // namespace
} // namespace quillmoor::testing
