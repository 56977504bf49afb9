// The transfer queue against the host's real file service over QUIC on loopback, with temporary folders on
// both sides: whole copies each way, a download resumed on a new connection, cancelling, a file that changed
// on the host, jobs served in order, and a planned tree moved there and back.

#include "testing/core/FileSessionLink.hpp"
#include "platform/crypto/Sha256.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using State = TransferJob::State;
using testing::eventually;
using testing::waitForJob;
using testing::waitUntilOver;

using testing::contentOf;
using testing::MiB;
using testing::within;

void writeRandom(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(MiB / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += MiB) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(MiB, size - written)));
    }
}

std::uint64_t sizeOr0(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

/// Partial files left anywhere below `folder`.
std::vector<fs::path> partialsBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (FileLimits::isPartial(item.path().string())) found.push_back(item.path());
    return found;
}

class TransferQueueOverQuicTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "out");
        fs::create_directories(local / "in");
        link = std::make_unique<testing::FileSessionLink>(home, folder.path());
        files = connectFiles();
    }
    void TearDown() override { link.reset(); }

    /// A file client over the link's current connection, as the device's application makes one per connection.
    std::shared_ptr<RemoteFiles> connectFiles() {
        auto client = RemoteFiles::make(link->deviceSession(), link->deviceSender());
        link->setDeviceClient([weak = std::weak_ptr<RemoteFiles>(client)](const Message& m) {
            auto held = weak.lock();
            return held && held->handle(m);
        });
        return client;
    }
    /// Without a planner, the queue plans its jobs itself.
    std::shared_ptr<TransferQueue> makeQueue(int concurrency, TransferQueue::Planner planner = testing::planFiles,
                                             TransferQueue::Resolve resolve = testing::neverAsked) {
        TransferQueue::Options options;
        options.planner = std::move(planner);
        options.dataHome = folder.path() / "device-data";
        auto queue = TransferQueue::make(concurrency, false, std::move(resolve), options);
        queue->attach(files);
        return queue;
    }
    /// The host's entries of these files of its "out" folder, as the device lists them.
    std::vector<FileEntry> listed(const std::vector<std::string>& names) {
        std::vector<FileEntry> found;
        for (const auto& entry : within(files->list((home / "out").string())))
            if (std::find(names.begin(), names.end(), entry.name) != names.end()) found.push_back(entry);
        return found;
    }
    std::vector<FileOperation::Read> hostReads() {
        std::vector<FileOperation::Read> reads;
        for (const auto& request : link->hostRequests())
            if (const auto* read = std::get_if<FileOperation::Read>(&request.operation.value)) reads.push_back(*read);
        return reads;
    }

    testing::TempFolder folder;
    fs::path home = folder.path() / "home";
    fs::path local = folder.path() / "local";
    std::unique_ptr<testing::FileSessionLink> link;
    std::shared_ptr<RemoteFiles> files;
};

TEST_F(TransferQueueOverQuicTest, ThreeFilesEachWayArriveWhole) {
    auto queue = makeQueue(2);
    const std::vector<std::pair<std::string, std::uint64_t>> sizes{{"a.bin", 3 * MiB + 17}, {"empty", 0}, {"c.txt", 4096}};
    std::vector<fs::path> ups;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        writeRandom(local / sizes[i].first, sizes[i].second, unsigned(i));
        writeRandom(home / "out" / sizes[i].first, sizes[i].second, unsigned(i + 10));
        ups.push_back(local / sizes[i].first);
        names.push_back(sizes[i].first);
    }
    fs::permissions(home / "out/c.txt", fs::perms(0600));
    const auto up = queue->copyToMac(ups, home.string(), false);
    const auto down = queue->copyFromMac(listed(names), local / "in", false);

    for (const auto& id : {up, down}) {
        const auto done = waitUntilOver(*queue, id);
        EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
        EXPECT_EQ(done.doneFiles, 3);
        EXPECT_EQ(done.doneBytes, 3 * MiB + 17 + 4096);
    }
    for (const auto& [name, size] : sizes) {
        EXPECT_TRUE(contentOf(home / name) == contentOf(local / name)) << name;
        EXPECT_TRUE(contentOf(local / "in" / name) == contentOf(home / "out" / name)) << name;
        // Times travel as seconds in a double: equal to well below a microsecond.
        const auto apart = fs::last_write_time(local / "in" / name) - fs::last_write_time(home / "out" / name);
        EXPECT_LT(std::chrono::abs(apart), std::chrono::microseconds(1)) << name;
    }
    EXPECT_EQ(testing::fileMode(local / "in/c.txt"), 0600u);
    EXPECT_TRUE(partialsBelow(home).empty());
    EXPECT_TRUE(partialsBelow(local).empty());
}

TEST_F(TransferQueueOverQuicTest, ADownloadDroppedHalfWayResumesOnANewConnectionFromThePartialFile) {
    writeRandom(home / "out/big.bin", 64 * MiB, 7);
    within(files->setSpeedLimit(std::int64_t(16 * MiB))); // the host's pace, so the copy is caught half way
    auto queue = makeQueue(1);
    const auto id = queue->copyFromMac(listed({"big.bin"}), local / "in", false);
    const fs::path partial = local / "in" / FileLimits::partialName("big.bin", (home / "out/big.bin").string());
    ASSERT_TRUE(eventually([&] { return sizeOr0(partial) >= 32 * MiB; }, testing::transferPatience));

    queue->detach();
    link->dropConnection();
    files->close();
    EXPECT_EQ(waitForJob(*queue, id, [](const TransferJob& job) { return job.state != State::running; }).state,
              State::waitingForConnection);
    const std::uint64_t kept = sizeOr0(partial);
    ASSERT_GE(kept, 32 * MiB);
    ASSERT_LT(kept, 64 * MiB);

    link->connect();
    files = connectFiles();
    queue->attach(files);
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
    EXPECT_EQ(done.doneBytes, 64 * MiB);
    const auto reads = hostReads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].offset, kept) << "the second read continues where the partial file ends";
    EXPECT_EQ(Sha256::hash(contentOf(local / "in/big.bin")), Sha256::hash(contentOf(home / "out/big.bin")));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(TransferQueueOverQuicTest, CancellingADownloadRemovesItsPartialFile) {
    writeRandom(home / "out/slow.bin", 16 * MiB, 8);
    within(files->setSpeedLimit(std::int64_t(MiB)));
    auto queue = makeQueue(1);
    const auto id = queue->copyFromMac(listed({"slow.bin"}), local / "in", false);
    const fs::path partial = local / "in" / FileLimits::partialName("slow.bin", (home / "out/slow.bin").string());
    ASSERT_TRUE(eventually([&] { return sizeOr0(partial) > 0; }, testing::transferPatience));
    queue->cancel(id);
    EXPECT_EQ(queue->snapshot().front().state, State::cancelled);
    EXPECT_TRUE(eventually([&] { return !fs::exists(partial); }, testing::transferPatience));
    EXPECT_NO_THROW(link->waitForHostMessage(MessageType::transferControl));
    EXPECT_FALSE(fs::exists(local / "in/slow.bin"));
    EXPECT_TRUE(queue->snapshot().front().failures.empty());
}

TEST_F(TransferQueueOverQuicTest, AFileThatChangedOnTheHostSincePlanningIsNotPlaced) {
    writeRandom(home / "out/log.txt", 100'000, 9);
    const auto entries = listed({"log.txt"});
    writeRandom(home / "out/log.txt", 200'000, 10); // it grew after it was listed
    auto queue = makeQueue(1);
    const auto done = waitUntilOver(*queue, queue->copyFromMac(entries, local / "in", false));
    EXPECT_EQ(done.state, State::failed);
    EXPECT_EQ(done.failures, std::vector<std::string>{"log.txt: It changed on the Mac while it was being copied."});
    EXPECT_FALSE(fs::exists(local / "in/log.txt"));
    EXPECT_TRUE(partialsBelow(local).empty());
}

// The later job is planned while the earlier one runs its first two files. The first is small: when it is done,
// its place goes to the earlier job's third file, not to the later job. The two files left of the earlier job then
// hold both places until the host has been asked for the third: the files start on threads of their own, so
// only a file that the host has seen asked for has surely started.
TEST_F(TransferQueueOverQuicTest, AnEarlierJobsFilesAllStartBeforeALaterJobs) {
    const std::vector<std::string> first{"first0", "first1", "first2"}, second{"second0", "second1", "second2"};
    writeRandom(home / "out/first0", 128 * 1024, 20);
    writeRandom(home / "out/first1", 2 * MiB, 21);
    writeRandom(home / "out/first2", 2 * MiB, 22);
    for (int i = 0; i < 3; ++i) writeRandom(home / "out" / second[std::size_t(i)], MiB, unsigned(30 + i));
    within(files->setSpeedLimit(std::int64_t(256 * 1024)));
    auto queue = makeQueue(2);
    const auto early = queue->copyFromMac(listed(first), local / "in", false);
    waitForJob(*queue, early, [](const TransferJob& job) { return job.state == State::running; });
    const auto late = queue->copyFromMac(listed(second), local / "in", false);
    waitForJob(*queue, late, [](const TransferJob& job) { return job.state != State::preparing; });
    ASSERT_TRUE(eventually(
        [&] {
            const auto reads = hostReads();
            return std::any_of(reads.begin(), reads.end(),
                               [](const auto& read) { return fs::path(read.path).filename() == "first2"; });
        },
        testing::transferPatience))
        << "the earlier job's third file starts once its first is done";
    within(files->setSpeedLimit(std::int64_t(16 * MiB)));
    EXPECT_EQ(waitUntilOver(*queue, early).state, State::finished);
    EXPECT_EQ(waitUntilOver(*queue, late).state, State::finished);

    // Two files start together, so the order within a job is not fixed; the order of the jobs is.
    std::vector<std::string> order;
    for (const auto& read : hostReads()) order.push_back(fs::path(read.path).filename().string());
    ASSERT_EQ(order.size(), 6u);
    std::sort(order.begin(), order.begin() + 3);
    std::sort(order.begin() + 3, order.end());
    EXPECT_EQ(std::vector(order.begin(), order.begin() + 3), first);
    EXPECT_EQ(std::vector(order.begin() + 3, order.end()), second);
}

TEST_F(TransferQueueOverQuicTest, ATreeMovedToTheHostAndBackArrivesWholeAndWhatHoldsALinkStays) {
    const fs::path tree = local / "tree";
    fs::create_directories(tree / "sub/deeper");
    fs::create_directories(tree / "empty");
    const std::vector<std::pair<std::string, std::uint64_t>> contents{
        {"a.bin", 3 * MiB + 5}, {".hidden", 100}, {"sub/b.bin", 70'000}, {"sub/deeper/c.txt", 0}};
    for (std::size_t i = 0; i < contents.size(); ++i) writeRandom(tree / contents[i].first, contents[i].second, unsigned(40 + i));
    fs::create_symlink("../a.bin", tree / "sub/link");
    auto queue = makeQueue(2, {});

    const auto out = waitUntilOver(*queue, queue->copyToMac({tree}, (home / "out").string(), true));
    EXPECT_EQ(out.state, State::failed);
    EXPECT_EQ(out.failures, (std::vector<std::string>{
                                "sub/link: links are not copied",
                                "tree: copied, but the original could not be removed: Not everything in it was copied."}));
    EXPECT_EQ(out.doneFiles, 4);
    EXPECT_TRUE(fs::is_symlink(tree / "sub/link")) << "the folder holding the link stays";
    EXPECT_TRUE(fs::is_directory(home / "out/tree/empty"));
    EXPECT_FALSE(fs::exists(home / "out/tree/sub/link"));

    const auto back = waitUntilOver(*queue, queue->copyFromMac(listed({"tree"}), local / "in", true));
    EXPECT_EQ(back.state, State::finished) << (back.failures.empty() ? "" : back.failures[0]);
    EXPECT_FALSE(fs::exists(home / "out/tree")) << "the host's original went to its Trash";
    EXPECT_TRUE(fs::is_directory(local / "in/tree/empty"));
    for (const auto& [name, size] : contents) {
        EXPECT_EQ(sizeOr0(local / "in/tree" / name), size) << name;
        EXPECT_TRUE(contentOf(local / "in/tree" / name) == contentOf(tree / name)) << name;
    }
    EXPECT_TRUE(partialsBelow(home).empty());
    EXPECT_TRUE(partialsBelow(local).empty());
}

/// The person's answer to every conflict: merge into what is there.
std::future<ConflictAnswer> mergeEverything(TransferConflict) {
    std::promise<ConflictAnswer> answer;
    answer.set_value({ConflictAnswer::Choice::replace, true});
    return answer.get_future();
}

TEST_F(TransferQueueOverQuicTest, ALinkInsideTheChosenFolderIsNeverWrittenThroughEitherWay) {
    // Each side's chosen folder holds proj/shared, a link to a folder outside it.
    for (const fs::path& side : {local / "in", home / "out"}) {
        testing::putFile(side / "../outside/authorized_keys", "precious");
        fs::create_directories(side / "proj");
        fs::create_symlink("../../outside", side / "proj/shared");
    }
    for (const fs::path& source : {home / "out/src/proj", local / "src/proj"}) {
        testing::putFile(source / "a.txt", "fine");
        testing::putFile(source / "shared/authorized_keys", "attacker");
        testing::putFile(source / "shared/deeper/more", "attacker");
    }
    auto queue = makeQueue(2, {}, mergeEverything);

    auto entries = within(files->list((home / "out/src").string()));
    const auto down = waitUntilOver(*queue, queue->copyFromMac(entries, local / "in", false));
    EXPECT_EQ(down.state, State::failed);
    EXPECT_EQ(down.failures, std::vector<std::string>{"shared: links are not followed"});
    EXPECT_EQ(testing::fileText(local / "in/proj/a.txt"), "fine") << "what is beside the link still arrives";

    const auto up = waitUntilOver(*queue, queue->copyToMac({local / "src/proj"}, (home / "out").string(), false));
    EXPECT_EQ(up.state, State::failed);
    EXPECT_EQ(up.failures, std::vector<std::string>{"proj: shared is not a folder."});

    for (const fs::path& side : {local, home}) {
        EXPECT_EQ(testing::fileText(side / "outside/authorized_keys"), "precious") << side;
        EXPECT_FALSE(fs::exists(side / "outside/deeper")) << side;
    }
}

// The same of the host's folders: their names that are not UTF-8 are told, refused and kept, and so is the folder.
TEST_F(TransferQueueOverQuicTest, NamesOfTheMacThatAreNotUtf8AreRefusedAndTheirOriginalsStay) {
    const std::string bad = "bad\xff\xfe.txt", shown = "bad\xef\xbf\xbd\xef\xbf\xbd.txt";
    testing::putFile(home / "out/tree" / bad, "bad");
    testing::putFile(home / "out/tree/good.txt", "good");
    auto queue = makeQueue(2, {});

    const auto done = waitUntilOver(*queue, queue->copyFromMac(listed({"tree"}), local / "in", true));
    EXPECT_EQ(done.state, State::failed);
    EXPECT_EQ(done.failures, (std::vector<std::string>{
                                 shown + ": Its name cannot be used on this device.",
                                 "tree: copied, but the original could not be removed: Not everything in it was copied."}));
    EXPECT_EQ(testing::fileText(local / "in/tree/good.txt"), "good");
    EXPECT_EQ(testing::fileText(home / "out/tree" / bad), "bad") << "a file that was not copied is never removed";
}

TEST_F(TransferQueueOverQuicTest, NamesThatAreNotUtf8AreRefusedAndTheirOriginalsStay) {
    const std::string badOne = "bad\xff\xfe.txt", badTwo = "bad\xfe\xff.txt";
    const std::string shown = "bad\xef\xbf\xbd\xef\xbf\xbd.txt";
    testing::putFile(local / "tree" / badOne, "one");
    testing::putFile(local / "tree" / badTwo, "two");
    testing::putFile(local / "tree/good.txt", "good");
    testing::putFile(local / badOne, "alone");
    auto queue = makeQueue(2, {});

    const auto done = waitUntilOver(*queue, queue->copyToMac({local / "tree", local / badOne}, (home / "out").string(), true));
    EXPECT_EQ(done.state, State::failed);
    EXPECT_EQ(done.failures, (std::vector<std::string>{
                                 shown + ": Its name cannot be used on the Mac.",
                                 shown + ": Its name cannot be used on the Mac.",
                                 shown + ": Its name cannot be used on the Mac.",
                                 "tree: copied, but the original could not be removed: Not everything in it was copied."}));
    EXPECT_EQ(testing::fileText(home / "out/tree/good.txt"), "good");
    std::vector<std::string> arrived;
    for (const auto& item : fs::directory_iterator(home / "out/tree")) arrived.push_back(item.path().filename().string());
    EXPECT_EQ(arrived, std::vector<std::string>{"good.txt"});
    for (const auto& original : {local / "tree" / badOne, local / "tree" / badTwo, local / badOne})
        EXPECT_TRUE(fs::exists(original)) << "a file that was not copied is never removed";
}

} // namespace
} // namespace quillmoor
