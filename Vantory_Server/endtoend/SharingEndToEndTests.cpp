// A paired device sharing with the host through the whole host: the clipboard another program sets, files
// copied each way, and a shell that outlives a dropped connection.

#include "Vantory_Server/endtoend/HostEndToEnd.hpp"
#include "testing/core/XclipClipboard.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/crypto/Sha256.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/RemoteTerminal.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/FileLimits.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"
#include "protocol/wire/Hex.hpp"

#include <atomic>
#include <cstdio>
#include <random>

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;

Bytes randomBytes(std::size_t size) {
    std::mt19937 random(28);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = std::uint8_t(random());
    return bytes;
}

/// The plain text of the clipboard offers the device has been sent, newest last.
std::vector<Bytes> offeredTexts(TestDevice& device) {
    std::vector<Bytes> texts;
    for (const Message& message : device.messages(MessageType::clipboardOffer))
        for (const auto& item : ClipboardOffer::decode(message.payload).items)
            for (const auto& representation : item)
                if (representation.type == ClipboardTypes::plainText && representation.inlineData)
                    texts.push_back(*representation.inlineData);
    return texts;
}

/// The device's file client: the protocol library's stream layer and files client on a files session.
class DeviceFiles {
public:
    /// Connects with `connect`, handing it the client that takes the host's answers.
    explicit DeviceFiles(const std::function<std::shared_ptr<TestDevice>(TestDevice::Client)>& connect)
        : device(connect([streams = streams, files = files](const Message& message) {
              if (!streams->handle(message)) files->handle(message);
          })) {
        *connection = device;
    }
    ~DeviceFiles() {
        files->close();
        streams->close();
    }
    DeviceFiles(const DeviceFiles&) = delete;
    DeviceFiles& operator=(const DeviceFiles&) = delete;

    // What the stream layer and the client send through; set once the connection is made, before any request.
    std::shared_ptr<std::weak_ptr<TestDevice>> connection = std::make_shared<std::weak_ptr<TestDevice>>();
    std::shared_ptr<TransferSession> streams = std::make_shared<TransferSession>(
        StreamIDs::Side::client,
        [connection = connection](Message message) {
            if (auto device = connection->lock()) device->send(message);
        },
        [connection = connection] {
            auto device = connection->lock();
            return device ? device->pendingBytes() : std::int64_t{0};
        });
    std::shared_ptr<RemoteFiles> files = RemoteFiles::make(streams, [connection = connection](Message message) {
        if (auto device = connection->lock()) device->send(message);
    });
    std::shared_ptr<TestDevice> device;
};

/// What the shell has written to the device.
class ShellOutput {
public:
    RemoteTerminal::OutputHandler handler() {
        return [this](ByteView data) {
            std::lock_guard guard(lock_);
            text_.append(data.begin(), data.end());
        };
    }
    bool contains(const std::string& text) const {
        std::lock_guard guard(lock_);
        return text_.find(text) != std::string::npos;
    }
    std::uint64_t size() const {
        std::lock_guard guard(lock_);
        return text_.size();
    }

private:
    mutable std::mutex lock_;
    std::string text_;
};

TEST_F(HostEndToEnd, ClipboardFilesAndAShellAreShared) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto viewer = pair(SessionPurpose::display);
    ASSERT_TRUE(verdict(*viewer) && viewer->result()->accepted);
    viewer->send(hello({Feature::clipboard}));
    ASSERT_TRUE(awaitLine("sharing the clipboard with " + deviceName));

    // 10. Text another program copies reaches the device byte for byte.
    const std::string copied = "Grüße aus dem Büro 👋\n\ttabs, \"quotes\" and a trailing space ";
    const auto copiedAt = std::chrono::steady_clock::now();
    XclipClipboard().setText(copied);
    ASSERT_TRUE(processUntil([&] {
        const auto texts = offeredTexts(*viewer);
        return std::find(texts.begin(), texts.end(), bytesOf(copied)) != texts.end();
    }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - copiedAt);
    RecordProperty("clipboardMilliseconds", int(took.count()));
    std::printf("the copied text reached the device in %lld ms\n", static_cast<long long>(took.count()));

    // 11. Files: an upload kept hidden while it runs, then intact; the download of it intact too; the listing.
    DeviceFiles deviceFiles([&](TestDevice::Client client) { return resume(SessionPurpose::files, std::move(client)); });
    deviceFiles.device->send(hello({Feature::files}));
    const auto filesHello = awaitMessage(*deviceFiles.device, MessageType::serverHello);
    ASSERT_TRUE(filesHello);
    EXPECT_EQ(ServerHello::decode(filesHello->payload).featureSet(), FeatureSet{Feature::files});
    EXPECT_TRUE(awaitLine(deviceName + " connected to browse files"));

    const Bytes upload = randomBytes(4 * MiB);
    const fs::path stored = home / "upload.bin";
    const Bytes clientID = keys.credentials().credential(loopbackHost)->clientID;
    const fs::path partial = home / FileLimits::partialName(
                                        "upload.bin", FileLimits::uploadSource(upload.size(), std::nullopt, Hex::lowercase(clientID)));
    std::atomic<bool> hiddenWhileCopying = false;
    std::once_flag firstReport;
    auto uploaded = deviceFiles.files->upload(
        std::make_shared<DataSource>(upload), upload.size(), stored.string(), std::nullopt, 0644, false, false,
        [&](std::uint64_t) {
            // The first report is the host's ready answer: it made the partial file first.
            std::call_once(firstReport, [&] { hiddenWhileCopying = fs::exists(partial) && !fs::exists(stored); });
        });
    const FileEntry entry = settled(uploaded);
    EXPECT_TRUE(hiddenWhileCopying);
    EXPECT_EQ(entry.size, 4 * MiB);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(Sha256::hash(bytesOf(fileText(stored))), Sha256::hash(upload));

    auto sink = std::make_shared<DataSink>(std::int64_t(8 * MiB));
    auto downloaded = deviceFiles.files->download(stored.string(), sink, 0, [](std::uint64_t) {});
    EXPECT_EQ(settled(downloaded).size, 4 * MiB);
    EXPECT_EQ(Sha256::hash(sink->data()), Sha256::hash(upload));

    auto listed = deviceFiles.files->list(home.string());
    const auto listing = settled(listed);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "upload.bin");
    EXPECT_EQ(listing[0].kind, FileEntry::Kind::file);
    EXPECT_EQ(listing[0].size, 4 * MiB);

    // 12. A shell: output, a resize, a dropped connection, the same shell again from where the output was,
    // and its end.
    RemoteTerminal terminal;
    ShellOutput output;
    std::atomic<int> restarts = 0;
    std::optional<TerminalExit> exited;
    std::mutex exitLock;
    terminal.setOnOutput(output.handler());
    terminal.setOnRestart([&] { ++restarts; });
    terminal.setOnExit([&](const TerminalExit& exit) {
        std::lock_guard guard(exitLock);
        exited = exit;
    });
    const auto openTerminal = [&] {
        auto device = resume(SessionPurpose::terminal, [&](const Message& message) { terminal.handle(message); });
        device->send(hello({Feature::terminal}));
        const auto answer = awaitMessage(*device, MessageType::serverHello);
        EXPECT_TRUE(answer && ServerHello::decode(answer->payload).featureSet() == FeatureSet{Feature::terminal});
        terminal.attach([weak = std::weak_ptr<TestDevice>(device)](Message message) {
            if (auto connection = weak.lock()) connection->send(message);
        });
        return device;
    };
    auto shell = openTerminal();
    const auto firstOpened = awaitMessage(*shell, MessageType::terminalOpened);
    ASSERT_TRUE(firstOpened);
    terminal.write(bytesOf("echo hello-$((40 + 2))\n"));
    EXPECT_TRUE(processUntil([&] { return output.contains("hello-42"); }));
    terminal.resize(100, 30);
    terminal.write(bytesOf("stty size\n"));
    EXPECT_TRUE(processUntil([&] { return output.contains("30 100"); }));

    terminal.detach();
    shell->cancel();
    ASSERT_TRUE(awaitLine(deviceName + " left its terminal"));
    EXPECT_EQ(model->terminals()->count(), 1u) << "the shell waits for the device";
    const std::uint64_t received = output.size();
    const int restartsBefore = restarts;
    shell = openTerminal();
    const auto reopened = awaitMessage(*shell, MessageType::terminalOpened);
    ASSERT_TRUE(reopened);
    const TerminalOpened again = TerminalOpened::decode(reopened->payload);
    EXPECT_EQ(again.shellID, TerminalOpened::decode(firstOpened->payload).shellID);
    EXPECT_EQ(again.offset, received) << "the device said what it had received";
    EXPECT_FALSE(again.restart);
    EXPECT_EQ(restarts, restartsBefore) << "the device keeps what it shows";

    terminal.write(bytesOf("exit\n"));
    ASSERT_TRUE(processUntil([&] {
        std::lock_guard guard(exitLock);
        return exited.has_value();
    }));
    EXPECT_EQ(exited->status, 0);
    EXPECT_EQ(exited->signal, std::nullopt);
    EXPECT_TRUE(processUntil([&] { return model->terminals()->count() == 0u; }));
}

} // namespace
} // namespace quillmoor::testing
