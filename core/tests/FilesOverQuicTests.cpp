// The file service end to end over real QUIC on loopback, with a temporary home folder.

#include "testing/core/FileSessionLink.hpp"
#include "platform/crypto/Sha256.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/streams/CountingSource.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;

void writeRandomFile(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(MiB / 8);
    for (std::uint64_t written = 0; written < size; written += MiB) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(MiB, size - written)));
    }
}

Bytes digestOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    return Sha256::hash(bytesOf(content));
}

class FilesOverQuicTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = folder.path() / "home";
        fs::create_directories(home);
        link = std::make_unique<testing::FileSessionLink>(home, folder.path());
    }
    void TearDown() override { link.reset(); }

    /// Uploads `source` to `path` from the offset the host names; returns the final answer.
    FileResult upload(const fs::path& path, std::shared_ptr<StreamSource> source, std::uint64_t size, bool resume,
                      std::uint64_t* offset = nullptr) {
        const std::uint32_t stream = link->device().ids().make();
        const auto id = link->request(FileOperation::Write{path.string(), stream, size, std::nullopt, 0644, false, resume});
        const auto first = link->answer(id);
        auto ready = std::get_if<FileResult::Ready>(&first.value);
        if (!ready) return first;
        if (offset) *offset = ready->offset;
        link->device().outbox().start(std::move(source), stream, ready->offset, nullptr);
        return link->answer(id, 2);
    }

    testing::TempFolder folder;
    fs::path home;
    std::unique_ptr<testing::FileSessionLink> link;
};

TEST_F(FilesOverQuicTest, BrowsingOperationsAnswerOverTheLink) {
    fs::create_directories(home / "Documents");
    auto places = std::get<FileResult::Locations>(link->answer(link->request(FileOperation::Locations{})).value);
    ASSERT_GE(places.locations.size(), 2u);
    EXPECT_EQ(places.locations[1].kind, FileLocation::Kind::documents);

    const auto made = link->answer(link->request(FileOperation::MakeFolder{(home / "Documents/new").string()}));
    EXPECT_EQ(std::get<FileResult::Entry>(made.value).entry.kind, FileEntry::Kind::folder);
    const auto moved = link->answer(
        link->request(FileOperation::Move{(home / "Documents/new").string(), (home / "Documents/renamed").string()}));
    EXPECT_EQ(std::get<FileResult::Entry>(moved.value).entry.name, "renamed");
    auto listed = std::get<FileResult::Entries>(link->answer(link->request(FileOperation::List{(home / "Documents").string()})).value);
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].name, "renamed");
    auto walked = std::get<FileResult::Entries>(link->answer(link->request(FileOperation::Enumerate{home.string()})).value);
    EXPECT_EQ(walked.entries.size(), 2u);
    auto failed = std::get<FileResult::Failed>(link->answer(link->request(FileOperation::Stat{(home / "nope").string()})).value);
    EXPECT_EQ(failed.error, FileError(FileError::Code::notFound, "It is no longer there."));
}

TEST_F(FilesOverQuicTest, SixtyFourMebibytesGoEachWayIntact) {
    writeRandomFile(home / "down.bin", 64 * MiB, 1);
    const fs::path received = folder.path() / "received.bin";
    const std::uint32_t stream = link->device().ids().make();
    auto sink = std::make_shared<FileStreamSink>(::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 64 * MiB);
    std::promise<std::optional<StreamError>> ended;
    link->device().inbox().expect(stream, sink, 0, 30s, [&](std::optional<StreamError> e) { ended.set_value(e); });
    const auto entry = link->answer(link->request(FileOperation::Read{(home / "down.bin").string(), stream, 0}));
    EXPECT_EQ(std::get<FileResult::Entry>(entry.value).entry.size, 64 * MiB);
    auto done = ended.get_future();
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::nullopt);
    sink->close();
    EXPECT_EQ(digestOf(received), digestOf(home / "down.bin"));

    writeRandomFile(folder.path() / "up-source.bin", 64 * MiB, 2);
    const auto stored = upload(home / "up.bin", std::make_shared<FileStreamSource>((folder.path() / "up-source.bin").string()),
                               64 * MiB, false);
    ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(stored.value)) << stored.name();
    EXPECT_EQ(digestOf(home / "up.bin"), digestOf(folder.path() / "up-source.bin"));
}

TEST_F(FilesOverQuicTest, AWriteDroppedHalfWayResumesFromThePartialFile) {
    const fs::path source = folder.path() / "source.bin";
    writeRandomFile(source, 32 * MiB, 3);
    const fs::path partial = home / FileLimits::partialName("big.bin", FileLimits::uploadSource(32 * MiB, std::nullopt, {}));

    std::promise<void> halfway;
    auto once = std::make_shared<std::once_flag>();
    auto counting = std::make_shared<CountingSource>(std::make_shared<FileStreamSource>(source.string()),
                                                     [&, once](std::uint64_t at) {
                                                         if (at >= 16 * MiB) std::call_once(*once, [&] { halfway.set_value(); });
                                                     });
    const std::uint32_t stream = link->device().ids().make();
    const auto id = link->request(FileOperation::Write{(home / "big.bin").string(), stream, 32 * MiB, std::nullopt,
                                                       std::nullopt, false, true});
    ASSERT_EQ(std::get<FileResult::Ready>(link->answer(id).value).offset, 0u);
    link->device().outbox().start(counting, stream, 0, nullptr);
    ASSERT_EQ(halfway.get_future().wait_for(60s), std::future_status::ready);
    link->dropConnection();

    // The host keeps what arrived; wait until the partial file has settled.
    std::uintmax_t size = 0;
    for (int still = 0; still < 20;) {
        std::this_thread::sleep_for(10ms);
        const auto now = fs::exists(partial) ? fs::file_size(partial) : 0;
        still = now == size ? still + 1 : 0;
        size = now;
    }
    ASSERT_GT(size, 0u);
    ASSERT_LT(size, 32 * MiB);
    EXPECT_FALSE(fs::exists(home / "big.bin"));

    link->connect();
    std::uint64_t offset = 0;
    const auto stored = upload(home / "big.bin", std::make_shared<FileStreamSource>(source.string()), 32 * MiB, true, &offset);
    EXPECT_EQ(offset, size) << "the copy continues where the partial file ends";
    ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(stored.value)) << stored.name();
    EXPECT_EQ(digestOf(home / "big.bin"), digestOf(source));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(FilesOverQuicTest, DownloadsStayWholeWhenTransferOpensAsTheCopyStarts) {
    // As devices do it: a files session opens control alone, and transfer when a copy starts, so the host
    // may send the first chunks of a file before the transfer connection has joined the session.
    writeRandomFile(home / "down.bin", 8 * MiB, 4);
    const Bytes expected = digestOf(home / "down.bin");
    const fs::path received = folder.path() / "received.bin";
    std::vector<std::string> failures;
    for (int run = 0; run < 20; ++run) {
        link->dropConnection();
        link->connect({Channel::control});
        const std::uint32_t stream = link->device().ids().make();
        auto sink = std::make_shared<FileStreamSink>(
            ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 8 * MiB);
        std::promise<std::optional<StreamError>> ended;
        link->device().inbox().expect(stream, sink, 0, 30s, [&](std::optional<StreamError> e) { ended.set_value(e); });
        const auto id = link->request(FileOperation::Read{(home / "down.bin").string(), stream, 0});
        link->devicePeer().open(Channel::transfer);
        ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(link->answer(id).value));
        auto done = ended.get_future();
        ASSERT_EQ(done.wait_for(120s), std::future_status::ready) << "run " << run;
        const auto error = done.get();
        sink->close();
        if (error) failures.push_back("run " + std::to_string(run) + ": " + error->description());
        else if (digestOf(received) != expected) failures.push_back("run " + std::to_string(run) + ": other bytes");
    }
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(FilesOverQuicTest, AnUploadWhoseChunksChangeConnectionArrivesWhole) {
    link->alternateChunkChannels();
    writeRandomFile(folder.path() / "source.bin", 16 * MiB, 5);
    const auto stored = upload(home / "up.bin", std::make_shared<FileStreamSource>((folder.path() / "source.bin").string()),
                               16 * MiB, false);
    ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(stored.value)) << stored.name();
    EXPECT_EQ(digestOf(home / "up.bin"), digestOf(folder.path() / "source.bin"));
}

} // namespace
} // namespace quillmoor
