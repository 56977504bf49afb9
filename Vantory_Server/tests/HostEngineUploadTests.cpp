// Two paired devices uploading to one name at once, over real QUIC on loopback, against an engine on the fake
// desktop: each keeps its own partial file, finds it again on a later connection, and is told truly how its
// upload ended.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "core/files/ByteCountText.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/streams/DataSource.hpp"
#include "protocol/streams/TransferSession.hpp"

#include <fstream>
#include <map>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::TestDevice;

/// A failure's code and sentence, as a device shows them.
std::string failureOf(const FileResult& result) {
    const auto* failed = std::get_if<FileResult::Failed>(&result.value);
    return failed ? std::string(rawValue(failed->error.code())) + ": " + failed->error.message()
                  : "not a failure: " + std::string(result.name());
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A paired device's files session that uploads by hand: the test decides when a write is asked for and when
/// its bytes leave.
class HandUploader {
public:
    /// Pairs as `name` with `code` and says hello for files.
    HandUploader(std::uint16_t port, std::string name, const std::string& code) : name_(std::move(name)) {
        connect(port, PairingCode::formatted(code));
    }
    ~HandUploader() { streams_->close(); }
    HandUploader(const HandUploader&) = delete;
    HandUploader& operator=(const HandUploader&) = delete;

    /// The same device on a new connection, resuming with the key it was issued: what a retry does.
    void reconnect(std::uint16_t port) {
        streams_->close();
        device_.reset();
        connect(port, std::nullopt);
    }

    /// Asks to write `size` bytes to `path`; returns the request's id.
    std::uint32_t askToWrite(const fs::path& path, std::uint64_t size, bool replace, bool resume) {
        const std::uint32_t requestID = nextRequest_++;
        const std::uint32_t streamID = streams_->ids().make();
        streamOf_[requestID] = streamID;
        const FileOperation::Write write{path.string(), streamID, size, std::nullopt, std::nullopt, replace, resume};
        device_->send(Message(MessageType::fileRequest, FileRequest{requestID, write}.encoded()));
        return requestID;
    }
    /// Sends `bytes` from `offset` on the request's stream, ending it after the last.
    void send(std::uint32_t requestID, Bytes bytes, std::uint64_t offset = 0) {
        streams_->outbox().start(std::make_shared<DataSource>(std::move(bytes)), streamOf_.at(requestID), offset,
                                 nullptr);
    }
    /// The `n`-th answer to the request, once it has come; a wait that runs out fails the test.
    FileResult awaitAnswer(std::uint32_t requestID, std::size_t n) {
        std::vector<FileResult> answers;
        const bool came = testing::eventually(
            [&] {
                answers.clear();
                for (const Message& message : device_->messages(MessageType::fileResponse))
                    if (auto response = FileResponse::decode(message.payload); response.requestID == requestID)
                        answers.push_back(response.result);
                return answers.size() >= n;
            },
            60s);
        if (!came) {
            ADD_FAILURE() << name_ << " got no answer " << n << " to request " << requestID;
            return FileResult::Done{};
        }
        return answers[n - 1];
    }
    /// The offset the host's first answer named; fails the test for any other answer.
    std::uint64_t awaitReady(std::uint32_t requestID) {
        const FileResult answer = awaitAnswer(requestID, 1);
        if (const auto* ready = std::get_if<FileResult::Ready>(&answer.value)) return ready->offset;
        ADD_FAILURE() << name_ << " was answered " << answer.name() << " instead of ready";
        return std::uint64_t(-1);
    }

private:
    void connect(std::uint16_t port, std::optional<std::string> code) {
        auto connection = std::make_shared<std::weak_ptr<TestDevice>>();
        streams_ = std::make_shared<TransferSession>(
            StreamIDs::Side::client,
            [connection](Message message) {
                if (auto device = connection->lock()) device->send(message);
            },
            [connection] {
                auto device = connection->lock();
                return device ? device->pendingBytes() : std::int64_t{0};
            });
        device_ = TestDevice::connect(port, keys_, SessionPurpose::files,
                                      TestDevice::answering(keys_, name_, SessionPurpose::files, std::move(code)),
                                      [streams = streams_](const Message& message) { streams->handle(message); });
        *connection = device_;
        const auto result = device_->awaitResult();
        ASSERT_TRUE(result && result->accepted) << name_;
        device_->send(Message(MessageType::hello,
                              ClientHello(1, name_, "iPadOS", {}, 0, 0, {Feature::files}).encoded()));
        ASSERT_TRUE(device_->awaitMessage(MessageType::serverHello)) << name_;
    }

    const std::string name_;
    DeviceKeys keys_;
    std::shared_ptr<TransferSession> streams_;
    std::shared_ptr<TestDevice> device_;
    std::uint32_t nextRequest_ = 1;
    std::map<std::uint32_t, std::uint32_t> streamOf_;
};

class HostEngineUploadTest : public testing::HostEngineFixture {
protected:
    HostEngineUploadTest() {
        engine_ = makeEngine(onFreePort());
        engine_->start();
    }
    ~HostEngineUploadTest() override { engine_->stop(); }

    std::uint16_t port() const { return engine_->configuration().port; }
    std::unique_ptr<HandUploader> pairedUploader(const std::string& name) {
        return std::make_unique<HandUploader>(port(), name, paired_->beginPairing(PairingCode::generate()));
    }
    /// A new folder in the home folder, for one case.
    fs::path freshFolder(const std::string& name) const {
        const fs::path folder = folder_.path() / name;
        fs::create_directories(folder);
        return folder;
    }
    std::size_t receivedLines(const fs::path& stored, std::size_t size) const {
        const auto lines = events_.lines();
        return std::size_t(std::count(lines.begin(), lines.end(),
                                      "files: received " + stored.string() + " (" +
                                          byteCountText(std::int64_t(size)) + ")"));
    }

    std::shared_ptr<HostEngine> engine_;
};

// Both devices are told ready before either sends a byte, so both uploads are in flight at once; the one that
// finishes second meets the first one's file as any existing file, and its replace flag decides.
TEST_F(HostEngineUploadTest, TwoDevicesUploadingOneNameAtOnceAreEachToldTheirOwnOutcome) {
    auto phone = pairedUploader("Phone");
    auto tablet = pairedUploader("Tablet");
    const Bytes fromPhone(4096, 'p');
    const Bytes fromTablet(4096, 't');
    struct Case {
        const char* label;
        bool replace;
    };
    for (const Case& c : {Case{"without replace", false}, Case{"with replace", true}}) {
        SCOPED_TRACE(c.label);
        const fs::path stored = freshFolder(c.label) / "report.txt";
        const auto phoneWrite = phone->askToWrite(stored, fromPhone.size(), c.replace, false);
        EXPECT_EQ(phone->awaitReady(phoneWrite), 0u);
        const auto tabletWrite = tablet->askToWrite(stored, fromTablet.size(), c.replace, false);
        EXPECT_EQ(tablet->awaitReady(tabletWrite), 0u);

        tablet->send(tabletWrite, fromTablet);
        const FileResult first = tablet->awaitAnswer(tabletWrite, 2);
        ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(first.value)) << first.name();
        EXPECT_EQ(std::get<FileResult::Entry>(first.value).entry.size, fromTablet.size());

        phone->send(phoneWrite, fromPhone);
        const FileResult second = phone->awaitAnswer(phoneWrite, 2);
        if (c.replace) {
            ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(second.value)) << second.name();
            EXPECT_EQ(std::get<FileResult::Entry>(second.value).entry.size, fromPhone.size());
        } else {
            EXPECT_EQ(failureOf(second), "exists: Something named report.txt is already there.");
        }
        const Bytes& kept = c.replace ? fromPhone : fromTablet;
        EXPECT_EQ(contentsOf(stored), std::string(kept.begin(), kept.end())) << "one source, whole";
        EXPECT_EQ(receivedLines(stored, kept.size()), c.replace ? 2u : 1u);
    }
}

// A device's partial file is its own: another device's resume starts afresh, while the device itself, on a new
// connection, continues where its last one stopped.
TEST_F(HostEngineUploadTest, OnlyTheDeviceThatBeganAnUploadResumesIt) {
    auto phone = pairedUploader("Phone");
    auto tablet = pairedUploader("Tablet");
    Bytes whole(8192, 0);
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = std::uint8_t(i * 7);
    const std::size_t half = whole.size() / 2;
    const fs::path stored = freshFolder("resumed") / "report.txt";

    const auto cut = phone->askToWrite(stored, whole.size(), false, false);
    EXPECT_EQ(phone->awaitReady(cut), 0u);
    phone->send(cut, Bytes(whole.begin(), whole.begin() + half));
    const FileResult stopped = phone->awaitAnswer(cut, 2);
    EXPECT_EQ(failureOf(stopped), "changed: report.txt arrived incomplete.");

    const auto other = tablet->askToWrite(stored, whole.size(), false, true);
    EXPECT_EQ(tablet->awaitReady(other), 0u) << "another device's partial file is not the tablet's to continue";

    phone->reconnect(port());
    const auto resumed = phone->askToWrite(stored, whole.size(), false, true);
    EXPECT_EQ(phone->awaitReady(resumed), half) << "the phone's own partial file, found on its new connection";
    phone->send(resumed, whole, half);
    const FileResult done = phone->awaitAnswer(resumed, 2);
    ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(done.value)) << done.name();
    EXPECT_EQ(contentsOf(stored), std::string(whole.begin(), whole.end()));
}

} // namespace
} // namespace quillmoor
