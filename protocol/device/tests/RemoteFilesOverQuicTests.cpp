// The device's file client against the host's real file service over QUIC on loopback, with a temporary
// home folder.

#include "testing/core/FileSessionLink.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <utility>
#include <random>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::contentOf;
using testing::MiB;
using testing::within;

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = std::uint8_t(random());
    return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// A progress callback that fulfils the future the first time a report reaches `position`. The callback owns
/// what it touches: a write under way on the stream's thread still reports after a cancelled or lost copy has
/// ended and the test has gone on.
std::pair<RemoteFiles::Progress, std::future<void>> reportReaching(std::uint64_t position) {
    auto reached = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    auto future = reached->get_future();
    return {[reached, once, position](std::uint64_t at) {
                if (at >= position) std::call_once(*once, [&] { reached->set_value(); });
            },
            std::move(future)};
}

/// Progress reports, checked to only ever go forward.
class ProgressLog {
public:
    RemoteFiles::Progress callback() {
        return [this](std::uint64_t at) {
            std::lock_guard guard(lock_);
            if (!reports_.empty() && at < reports_.back()) backwards_ = true;
            reports_.push_back(at);
        };
    }
    std::vector<std::uint64_t> reports() {
        std::lock_guard guard(lock_);
        return reports_;
    }
    bool wentBackwards() {
        std::lock_guard guard(lock_);
        return backwards_;
    }

private:
    std::mutex lock_;
    std::vector<std::uint64_t> reports_;
    bool backwards_ = false;
};

class RemoteFilesOverQuicTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = folder.path() / "home";
        fs::create_directories(home / "Documents");
        link = std::make_unique<testing::FileSessionLink>(home, folder.path());
        files = RemoteFiles::make(link->deviceSession(), [this](Message m) {
            ++sent;
            link->deviceSender()(std::move(m));
        });
        link->setDeviceClient([weak = std::weak_ptr<RemoteFiles>(files)](const Message& m) {
            auto client = weak.lock();
            return client && client->handle(m);
        });
    }
    void TearDown() override { link.reset(); }

    testing::TempFolder folder;
    fs::path home;
    std::unique_ptr<testing::FileSessionLink> link;
    std::shared_ptr<RemoteFiles> files;
    std::atomic<int> sent = 0;
};

TEST_F(RemoteFilesOverQuicTest, BrowsesAndChangesTheHostsFolders) {
    const auto places = within(files->locations());
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(places[0].path, home.string());

    const auto made = within(files->makeFolder((home / "Documents/new").string()));
    EXPECT_EQ(made.kind, FileEntry::Kind::folder);
    const auto moved = within(files->move((home / "Documents/new").string(), (home / "Documents/renamed").string()));
    EXPECT_EQ(moved.name, "renamed");
    const auto listed = within(files->list((home / "Documents").string()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "renamed");
    EXPECT_EQ(within(files->stat((home / "nothing here").string())), std::nullopt);
    EXPECT_EQ(within(files->stat((home / "Documents/renamed").string()))->kind, FileEntry::Kind::folder);
    EXPECT_EQ(within(files->enumerate(home.string())).size(), 2u);

    within(files->trash((home / "Documents/renamed").string()));
    EXPECT_FALSE(fs::exists(home / "Documents/renamed"));
    try {
        within(files->list((home / "Documents/renamed").string()));
        ADD_FAILURE() << "listed a folder that is gone";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::notFound);
    }
}

TEST_F(RemoteFilesOverQuicTest, EightMebibytesEachWayArriveIntact) {
    const Bytes down = randomBytes(8 * MiB, 1);
    writeFile(home / "down.bin", down);
    auto sink = std::make_shared<DataSink>(std::int64_t(16 * MiB));
    ProgressLog downProgress;
    const auto got = within(files->download((home / "down.bin").string(), sink, 0, downProgress.callback()));
    EXPECT_EQ(got.size, 8 * MiB);
    EXPECT_TRUE(sink->data() == down);
    EXPECT_FALSE(downProgress.wentBackwards());
    EXPECT_EQ(downProgress.reports().back(), 8 * MiB);

    const Bytes up = randomBytes(8 * MiB, 2);
    ProgressLog upProgress;
    const auto stored = within(files->upload(std::make_shared<DataSource>(up), up.size(), (home / "up.bin").string(),
                                             std::nullopt, 0640, false, false, upProgress.callback()));
    EXPECT_EQ(stored.size, 8 * MiB);
    EXPECT_TRUE(contentOf(home / "up.bin") == up);
    EXPECT_FALSE(upProgress.wentBackwards());
    EXPECT_EQ(upProgress.reports().front(), 0u);
    EXPECT_EQ(upProgress.reports().back(), 8 * MiB);
}

TEST_F(RemoteFilesOverQuicTest, AResumedUploadStartsWhereTheHostsPartialFileEnds) {
    const Bytes whole = randomBytes(3 * MiB, 3);
    writeFile(home / FileLimits::partialName("resumed.bin", FileLimits::uploadSource(whole.size(), std::nullopt, {})),
              Bytes(whole.begin(), whole.begin() + 1234567));
    ProgressLog progress;
    within(files->upload(std::make_shared<DataSource>(whole), whole.size(), (home / "resumed.bin").string(), std::nullopt,
                         std::nullopt, false, true, progress.callback()));
    EXPECT_EQ(progress.reports().front(), 1234567u) << "the first report is the host's ready offset";
    EXPECT_TRUE(contentOf(home / "resumed.bin") == whole);
}

TEST_F(RemoteFilesOverQuicTest, CancellingADownloadThrowsCancelledAndStopsTheHost) {
    writeFile(home / "big.bin", randomBytes(8 * MiB, 4));
    within(files->setSpeedLimit(std::int64_t(MiB))); // the copy lasts until it is cancelled
    std::stop_source stop;
    auto [progress, started] = reportReaching(0);
    auto download = files->download((home / "big.bin").string(), std::make_shared<DataSink>(std::int64_t(16 * MiB)), 0,
                                    progress, stop.get_token());
    ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
    stop.request_stop();
    try {
        within(std::move(download));
        ADD_FAILURE() << "a cancelled download completed";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::cancelled);
        EXPECT_STREQ(error.what(), "Cancelled.");
    }
    EXPECT_NO_THROW(link->waitForHostMessage(MessageType::transferControl));
}

// A device that resumes replaces its earlier session; a download still running there must end at once as lost,
// not after the connection's idle time-out, however busy the link was with its data when the host closed it.
TEST_F(RemoteFilesOverQuicTest, ADownloadEndsAtOnceWhenTheHostClosesItsSession) {
    writeFile(home / "big.bin", randomBytes(128 * MiB, 5));
    link->devicePeer().setOnFailed([files = files, streams = link->deviceSession()](std::exception_ptr) {
        files->close();
        streams->close();
    });
    auto [progress, flowing] = reportReaching(4 * MiB);
    auto download =
        files->download((home / "big.bin").string(), std::make_shared<DataSink>(std::int64_t(256 * MiB)), 0, progress);
    ASSERT_EQ(flowing.wait_for(60s), std::future_status::ready);
    link->closeHostSessions();
    // Far below the idle time-out of 30 s, and far above what ending takes on a busy machine.
    ASSERT_EQ(download.wait_for(15s), std::future_status::ready) << "the download waited for the idle time-out";
    try {
        download.get();
        ADD_FAILURE() << "a download whose session was closed completed";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::disconnected);
        EXPECT_STREQ(error.what(), "The connection to the Mac was lost.");
    }
}

TEST_F(RemoteFilesOverQuicTest, AfterCloseNothingIsSent) {
    within(files->locations());
    const int before = sent;
    files->close();
    try {
        within(files->list(home.string()));
        ADD_FAILURE() << "listed after close";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::disconnected);
        EXPECT_STREQ(error.what(), "The connection to the Mac was lost.");
    }
    EXPECT_EQ(sent, before);
}

} // namespace
} // namespace quillmoor
