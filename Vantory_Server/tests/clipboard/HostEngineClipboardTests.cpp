// The clipboard shared through the engine, as the program composes it: the host's bridge on the Qt main thread
// over the real X11 CLIPBOARD of a private X server, a paired device over loopback QUIC with its own bridge and
// a board in memory. Other programs copy and paste with xclip.
#include "testing/PrivateQtDisplay.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "testing/TestDevice.hpp"
#include "testing/UdpSocket.hpp"
#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "protocol/clipboard/ClipboardBridge.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/FakeDesktop.hpp"
#include "testing/MemoryBoard.hpp"
#include "testing/qt/QtEvents.hpp"
#include "testing/RunCommand.hpp"
#include "testing/TestFolder.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::logLine;
using testing::processUntil;
using testing::TestDevice;
using testing::whileProcessing;

const std::string plainText(ClipboardTypes::plainText);

/// Several hundred kilobytes of text in many scripts, with tabs and both kinds of line end: too big to travel
/// inline, so it goes over a stream in chunks.
std::string largeText() {
    std::string text;
    for (int line = 0; text.size() < 400'000; ++line)
        text += "line " + std::to_string(line) + "\tnaïve café — Ελληνικά, 日本語, emoji 🎉" +
                (line % 2 ? "\r\n" : "\n");
    return text;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The device's half of the sharing: its stream layer and bridge over its board, fed what the host sends.
struct DeviceClipboard {
    explicit DeviceClipboard(std::shared_ptr<TestDevice> device) : device(std::move(device)) {
        std::weak_ptr<TestDevice> weak = this->device;
        auto send = [weak](Message message) {
            if (auto connection = weak.lock()) connection->send(message);
        };
        streams = std::make_shared<TransferSession>(StreamIDs::Side::client, send, [] { return std::int64_t{0}; },
                                                    Clock::system());
        bridge = ClipboardBridge::make(board, queue, streams, send, [](const std::string&) {});
        this->device->setOnMessage([streams = streams, bridge = bridge, answered = answered](const Message& message) {
            if (message.type == MessageType::serverHello) *answered = true;
            else if (!streams->handle(message)) bridge->handle(message);
        });
    }
    ~DeviceClipboard() {
        device->cancel();
        bridge->stop();
        streams->close();
    }

    std::shared_ptr<TestDevice> device;
    std::shared_ptr<testing::MemoryBoard> board = std::make_shared<testing::MemoryBoard>();
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("com.veltar.quillmoor.test.deviceboard");
    std::shared_ptr<TransferSession> streams;
    std::shared_ptr<ClipboardBridge> bridge;
    /// The host's answer to the hello came.
    std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>>(false);
};

TEST(HostEngineClipboard, ADeviceAndOtherProgramsHereShareTheClipboardBothWaysByteForByte) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    testing::PrivateQtDisplay display(640, 480);
    QGuiApplication application(display.argc, display.argv);
    testing::TempFolder folder;
    auto clock = Clock::system();
    auto pasteboard = std::make_shared<X11Pasteboard>(QGuiApplication::clipboard());
    auto paired = std::make_shared<PairedClients>("paired-clients", folder.path(), clock);
    testing::HostEventLog events;
    HostConfiguration configuration;
    configuration.port = testing::UdpSocket::freePort();
    configuration.useVirtualDisplay = false;
    auto engine = HostEngine::make(configuration, std::make_shared<testing::FakeDesktop>(),
                                   {.main = QtMainExecutor::make(clock),
                                    .clock = clock,
                                    .supportFolder = folder.path(),
                                    .pairedClients = paired,
                                    .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                    .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol"),
                                    .clipboard = pasteboard,
                                    .homeFolder = folder.path()});
    engine->setOnEvent(events.handler());
    engine->start();

    DeviceKeys keys;
    const std::string code = paired->beginPairing(PairingCode::generate());
    auto device = TestDevice::connect(configuration.port, keys, SessionPurpose::display,
                                      TestDevice::answering(keys, "Test Phone", SessionPurpose::display,
                                                            PairingCode::formatted(code)));
    ASSERT_TRUE(device->awaitResult() && device->awaitResult()->accepted);
    {
        DeviceClipboard shared(device);
        device->send(Message(MessageType::hello, ClientHello(1, "Phone", "iPadOS", {VideoProfile::universal()}, 2360,
                                                             1640, {Feature::clipboard})
                                                     .encoded()));
        ASSERT_TRUE(processUntil([&] { return shared.answered->load(); }));
        events.awaitEvent(logLine("sharing the clipboard with Test Phone"));

        // Another program here copies; the host's next poll offers it and the device pastes it.
        const std::string fromHere = largeText();
        const auto file = folder.path() / "copied";
        std::ofstream(file, std::ios::binary) << fromHere;
        whileProcessing([&] { return testing::runCommand("xclip -selection clipboard -t UTF8_STRING -i < " +
                                                         file.string() + " >/dev/null 2>&1"); });
        ASSERT_TRUE(processUntil([&] { return shared.board->writes() > 0; })) << "the device got the host's offer";
        EXPECT_EQ(whileProcessing([&] { return shared.board->paste(0, plainText); }), bytes(fromHere));

        // The device copies; another program here pastes it, fetched from the device when it asks.
        const std::string fromDevice = "from the device: " + largeText();
        shared.board->set({{{plainText, bytes(fromDevice)}}});
        runAndWait(*shared.queue, [&] { shared.bridge->checkForChanges(); });
        std::string pasted;
        EXPECT_TRUE(processUntil([&] {
            pasted = whileProcessing([] { return testing::runCommand("xclip -selection clipboard -o -t UTF8_STRING").output; });
            return pasted == fromDevice;
        }));
        EXPECT_EQ(pasted.size(), fromDevice.size());
        EXPECT_TRUE(pasted == fromDevice) << "what another program pastes is the device's copy, byte for byte";
    }
    engine->stop();
}

} // namespace
} // namespace quillmoor
