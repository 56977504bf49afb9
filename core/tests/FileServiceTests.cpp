#include "core/files/ByteCountText.hpp"
#include "core/files/FileEntries.hpp"
#include "core/files/FilePlaces.hpp"
#include "core/files/FileService.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"
#include "testing/core/FileAnswers.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <filesystem>
#include <fstream>
#include <random>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

/// The partial file the host receives an upload of `size` bytes (and its date) to `file` under.
fs::path partialOf(const fs::path& file, std::uint64_t size, std::optional<Date> modified = std::nullopt) {
    return file.parent_path() / FileLimits::partialName(file.filename().string(), FileLimits::uploadSource(size, modified, {}));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A host file service and a device's stream layer wired back to back, in a temporary home folder.
class FileSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("files-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        home = root / "home";
        fs::create_directories(home);
        host = std::make_shared<TransferSession>(
            StreamIDs::Side::host, [this](Message m) { toDevice(std::move(m)); }, [] { return std::int64_t{0}; }, clock);
        device = std::make_shared<TransferSession>(
            StreamIDs::Side::client, [this](Message m) { toHost(std::move(m)); }, [] { return std::int64_t{0}; }, clock);
        FileService::Options options;
        options.clock = clock;
        options.dataHome = (root / "data").string();
        service = FileService::make(
            host, [this](Message m) { toDevice(std::move(m)); },
            [this](const std::string& line) { logLines.add(line); },
            home.string(), options);
    }
    void TearDown() override {
        host->close();
        device->close();
        fs::remove_all(root);
    }

    void toHost(Message message) {
        if (!host->handle(message)) service->handle(message);
    }
    void toDevice(Message message) {
        if (device->handle(message)) return;
        if (message.type != MessageType::fileResponse) return;
        responses.add(FileResponse::decode(message.payload));
    }

    std::uint32_t request(FileOperation operation) {
        const std::uint32_t id = nextRequest++;
        toHost(Message(MessageType::fileRequest, FileRequest{id, std::move(operation)}.encoded()));
        return id;
    }

    /// The `n`-th answer to a request, waiting in real time for the worker pool up to `limit`: far more than
    /// any request takes, so a loaded machine is no failure.
    FileResult answer(std::uint32_t id, std::size_t n = 1, std::chrono::seconds limit = 120s) {
        auto answer = testing::nthAnswer(responses, id, n, limit);
        if (!answer) {
            ADD_FAILURE() << "no answer " << n << " for request " << id;
            return FileResult::Done{};
        }
        return *answer;
    }
    std::size_t answerCount(std::uint32_t id) {
        const auto all = responses.all();
        return std::count_if(all.begin(), all.end(), [&](auto& r) { return r.requestID == id; });
    }

    static FileError errorOf(const FileResult& result) {
        if (auto failed = std::get_if<FileResult::Failed>(&result.value)) return failed->error;
        ADD_FAILURE() << "not a failure: " << result.name();
        return {FileError::Code::other, ""};
    }
    static FileEntry entryOf(const FileResult& result) {
        if (auto entry = std::get_if<FileResult::Entry>(&result.value)) return entry->entry;
        ADD_FAILURE() << "not an entry: " << result.name();
        return {};
    }
    static std::vector<FileEntry> entriesOf(const FileResult& result) {
        if (auto entries = std::get_if<FileResult::Entries>(&result.value)) return entries->entries;
        ADD_FAILURE() << "not entries: " << result.name();
        return {};
    }
    std::vector<std::string> logged() const { return logLines.all(); }

    /// Uploads `content` as the device would: asks to write, then streams from the offset the host names.
    FileResult upload(const fs::path& path, const std::string& content, std::uint64_t announced, bool replace = false,
                      bool resume = false, std::optional<std::int64_t> permissions = std::nullopt,
                      std::optional<Date> modified = std::nullopt) {
        const std::uint32_t stream = device->ids().make();
        const std::uint32_t id = request(FileOperation::Write{path.string(), stream, announced, modified, permissions,
                                                              replace, resume});
        FileResult first = answer(id);
        auto ready = std::get_if<FileResult::Ready>(&first.value);
        if (!ready) return first;
        device->outbox().start(std::make_shared<DataSource>(bytesOf(content)), stream,
                               ready->offset, nullptr);
        return answer(id, 2);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    fs::path root, home;
    std::shared_ptr<TransferSession> host, device;
    std::shared_ptr<FileService> service;
    testing::FileAnswers responses;
    testing::Recorder<std::string> logLines;
    std::uint32_t nextRequest = 1;
};

TEST_F(FileSessionTest, IntakeAnswersUnreadableRequestsByTheirId) {
    EXPECT_FALSE(service->handle(Message(MessageType::terminalData, bytesOf("x"))));
    EXPECT_TRUE(service->handle(Message(MessageType::fileRequest, bytesOf(R"({"requestID":9,"operation":{"share":{}}})"))));
    EXPECT_EQ(errorOf(answer(9)), FileError(FileError::Code::unsupported,
                                            "The Mac's Vantory Server is too old for this. Update it."));
    EXPECT_TRUE(service->handle(Message(MessageType::fileRequest, bytesOf("not json"))));
    EXPECT_TRUE(service->handle(Message(MessageType::fileRequest, bytesOf(R"({"requestID":-1})"))));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(responses.size(), 1u);
}

TEST_F(FileSessionTest, LocationsStartAtHomeAndLeaveOutMissingPlaces) {
    fs::create_directories(home / "Desktop");
    auto result = answer(request(FileOperation::Locations{}));
    auto places = std::get<FileResult::Locations>(result.value).locations;
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(places[0], (FileLocation{"home", home.string(), FileLocation::Kind::home}));
    EXPECT_EQ(places[1], (FileLocation{"Desktop", (home / "Desktop").string(), FileLocation::Kind::desktop}));
    for (auto& place : places) {
        EXPECT_NE(place.kind, FileLocation::Kind::documents);
        EXPECT_NE(place.kind, FileLocation::Kind::iCloud);
    }
}

TEST(FilePlacesTest, UserDirsAndVolumes) {
    const std::string dirs = "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n";
    EXPECT_EQ(FilePlaces::userFolder("/h", dirs, "XDG_DESKTOP_DIR", "Desktop"), "/h/Schreibtisch");
    EXPECT_EQ(FilePlaces::userFolder("/h", dirs, "XDG_DOWNLOAD_DIR", "Downloads"), "/data/dl");
    EXPECT_EQ(FilePlaces::userFolder("/h", dirs, "XDG_DOCUMENTS_DIR", "Documents"), "/h/Documents");
    const std::string mounts =
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "41 22 0:50 / /proc rw - proc proc rw\n"
        "42 22 8:33 / /run/media/ann/Backup rw - ext4 /dev/sdc1 rw\n";
    EXPECT_EQ(FilePlaces::volumeMountPoints(mounts),
              (std::vector<std::string>{"/media/ann/USB STICK", "/run/media/ann/Backup"}));
}

TEST_F(FileSessionTest, ListSortsLikeAFileBrowserAndChecksKinds) {
    const auto folder = home / "list";
    fs::create_directories(folder / "empty");
    for (const char* name : {"File10", "file2", "File1", ".hidden"}) writeFile(folder / name, "x");
    writeFile(folder / "bad\xff-name", "x");
    auto names = [](const std::vector<FileEntry>& entries) {
        std::vector<std::string> out;
        for (auto& e : entries) out.push_back(e.name);
        return out;
    };
    auto entries = entriesOf(answer(request(FileOperation::List{folder.string()})));
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{".hidden", "bad\xEF\xBF\xBD-name", "empty", "File1", "file2", "File10"}))
        << "a name that is not UTF-8 cannot travel as it is, and is told as it is shown";
    EXPECT_TRUE(entries[0].isHidden);
    EXPECT_EQ(entries[1].path, (folder / "bad\xEF\xBF\xBD-name").string());
    EXPECT_EQ(entries[2].kind, FileEntry::Kind::folder);
    EXPECT_EQ(entries[3].size, 1u);
    EXPECT_TRUE(entriesOf(answer(request(FileOperation::List{(folder / "empty").string()}))).empty());
    EXPECT_EQ(errorOf(answer(request(FileOperation::List{(folder / "File1").string()}))),
              FileError(FileError::Code::notFolder, "File1 is not a folder."));
}

TEST_F(FileSessionTest, PathsMustBeFull) {
    for (const std::string& path : {std::string("relative/path"), std::string(), std::string("/tmp/a\0b", 8)})
        EXPECT_EQ(errorOf(answer(request(FileOperation::Stat{path}))).code(), FileError::Code::other) << path;
}

TEST_F(FileSessionTest, MakeFolderMoveAndTheirErrors) {
    struct Case {
        const char* name;
        FileOperation operation;
        FileError expected;
    };
    writeFile(home / "a.txt", "a");
    writeFile(home / "b.txt", "b");
    fs::create_directories(home / "existing");
    const std::vector<Case> cases{
        {"folder exists", FileOperation::MakeFolder{(home / "existing").string()},
         {FileError::Code::exists, "Something with that name is already there."}},
        {"parent missing", FileOperation::MakeFolder{(home / "no/such").string()},
         {FileError::Code::notFound, "It is no longer there."}},
        {"move onto a name", FileOperation::Move{(home / "a.txt").string(), (home / "b.txt").string()},
         {FileError::Code::exists, "Something named b.txt is already there."}},
        {"move of nothing", FileOperation::Move{(home / "gone").string(), (home / "c.txt").string()},
         {FileError::Code::notFound, "It is no longer there."}},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(answer(request(c.operation))), c.expected) << c.name;
    EXPECT_EQ(readFile(home / "b.txt"), "b") << "nothing is overwritten";

    EXPECT_EQ(entryOf(answer(request(FileOperation::MakeFolder{(home / "new").string()}))).kind, FileEntry::Kind::folder);
    EXPECT_EQ(entryOf(answer(request(FileOperation::Move{(home / "a.txt").string(), (home / "new/a.txt").string()}))).name,
              "a.txt");
    EXPECT_EQ(readFile(home / "new/a.txt"), "a");
    auto lines = logged();
    EXPECT_EQ(lines, (std::vector<std::string>{"files: made the folder " + (home / "new").string(),
                                               "files: moved " + (home / "a.txt").string() + " to " +
                                                   (home / "new/a.txt").string()}));
}

TEST_F(FileSessionTest, AMoveToAnotherVolumeIsAllOrNothing) {
    const auto other = testing::otherFileSystemThan(root);
    if (!other) GTEST_SKIP() << "no second file system to move to";
    testing::TempFolder volume(*other);
    fs::create_directories(home / "album/inner");
    writeFile(home / "album/a.jpg", "a");
    writeFile(home / "album/inner/b.jpg", "b");
    ASSERT_EQ(::mkfifo((home / "album/inner/pipe").c_str(), 0600), 0);
    const fs::path target = volume.path() / "album";

    EXPECT_EQ(errorOf(answer(request(FileOperation::Move{(home / "album").string(), target.string()}))).code(),
              FileError::Code::other)
        << "a FIFO cannot be copied";
    EXPECT_TRUE(fs::is_empty(volume.path())) << "no partial copy, and no hidden one either";
    EXPECT_EQ(readFile(home / "album/inner/b.jpg"), "b") << "the original is untouched";

    fs::remove(home / "album/inner/pipe");
    EXPECT_EQ(entryOf(answer(request(FileOperation::Move{(home / "album").string(), target.string()}))).kind,
              FileEntry::Kind::folder)
        << "the retry is not told the album is already there";
    EXPECT_EQ(readFile(target / "inner/b.jpg"), "b");
    EXPECT_EQ(readFile(target / "a.jpg"), "a");
    EXPECT_FALSE(fs::exists(home / "album"));
    EXPECT_EQ(std::distance(fs::directory_iterator(volume.path()), fs::directory_iterator()), 1);

    writeFile(home / "single.txt", "one");
    EXPECT_EQ(entryOf(answer(request(FileOperation::Move{(home / "single.txt").string(),
                                                         (volume.path() / "single.txt").string()}))).size, 3u);
    EXPECT_EQ(readFile(volume.path() / "single.txt"), "one");
    EXPECT_FALSE(fs::exists(home / "single.txt"));
}

TEST_F(FileSessionTest, TrashFollowsTheSharedTrashLayout) {
    writeFile(home / "old.txt", "old");
    writeFile(root / "data/Trash/files/old.txt", "");
    fs::create_directories(root / "data/Trash/info");
    writeFile(root / "data/Trash/info/old.txt.trashinfo", "taken");
    auto result = answer(request(FileOperation::Trash{(home / "old.txt").string()}));
    ASSERT_TRUE(std::holds_alternative<FileResult::Done>(result.value));
    EXPECT_FALSE(fs::exists(home / "old.txt"));
    EXPECT_EQ(readFile(root / "data/Trash/files/old.txt.2"), "old") << "an existing trash name is not reused";
    const std::string info = readFile(root / "data/Trash/info/old.txt.2.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=" + (home / "old.txt").string() + "\nDeletionDate="), std::string::npos);
    EXPECT_EQ(logged().back(), "files: moved " + (home / "old.txt").string() + " to the Trash");
    EXPECT_EQ(errorOf(answer(request(FileOperation::Trash{(home / "old.txt").string()}))).code(),
              FileError::Code::notFound);
}

TEST_F(FileSessionTest, EnumerateWalksEveryLevelThroughALinkedRoot) {
    fs::create_directories(home / "tree/sub/deeper");
    writeFile(home / "tree/a", "1");
    writeFile(home / "tree/sub/deeper/b", "22");
    fs::create_directory_symlink(home / "tree", home / "link");
    auto entries = entriesOf(answer(request(FileOperation::Enumerate{(home / "link").string()})));
    std::set<std::string> relative;
    for (auto& e : entries) {
        relative.insert(*e.relativePath);
        EXPECT_EQ(e.path.rfind((home / "tree").string(), 0), 0u) << "paths start with the resolved root";
    }
    EXPECT_EQ(relative, (std::set<std::string>{"a", "sub", "sub/deeper", "sub/deeper/b"}));
    EXPECT_EQ(errorOf(answer(request(FileOperation::Enumerate{(home / "tree/a").string()}))),
              FileError(FileError::Code::notFolder, "a is not a folder."));
}

TEST_F(FileSessionTest, EnumerateStopsAfterOneHundredThousandItems) {
    const auto many = home / "many";
    fs::create_directories(many);
    for (int i = 0; i < 100'000; ++i) ::close(::creat((many / std::to_string(i)).c_str(), 0600));
    // A walk of 100,000 items takes long on a busy machine under the sanitizers: the wait is for the answer.
    EXPECT_EQ(entriesOf(answer(request(FileOperation::Enumerate{many.string()}), 1, 240s)).size(), 100'000u);
    ::close(::creat((many / "one-more").c_str(), 0600));
    EXPECT_EQ(errorOf(answer(request(FileOperation::Enumerate{many.string()}), 1, 240s)),
              FileError(FileError::Code::tooMany, "many holds more than 100000 items, too many to copy at once."));
}

TEST_F(FileSessionTest, SpeedLimitIsSetAndLogged) {
    answer(request(FileOperation::SetSpeedLimit{std::nullopt}));
    answer(request(FileOperation::SetSpeedLimit{1'500'000}));
    EXPECT_EQ(host->outbox().bytesPerSecond(), 1'500'000);
    EXPECT_EQ(logged(), (std::vector<std::string>{"files: no speed limit", "files: sending at most 1.5 MB/s"}));
}

TEST(ByteCountTextTest, FileStyle) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    for (auto [bytes, text] : {Case{0, "Zero KB"}, Case{1, "1 byte"}, Case{999, "999 bytes"}, Case{1000, "1 KB"},
                               Case{1'500'000, "1.5 MB"}, Case{67'108'864, "67.1 MB"}, Case{2'340'000'000, "2.34 GB"}})
        EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

// --- reads ---

std::string randomContent(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 random(7);
    for (auto& c : content) c = static_cast<char>(random());
    return content;
}

TEST_F(FileSessionTest, ReadStreamsTheFileFromAnOffset) {
    const std::string content = randomContent(600'000);
    writeFile(home / "data.bin", content);
    fs::create_symlink(home / "data.bin", home / "alias");
    struct Case {
        const char* path;
        std::uint64_t offset;
        bool logged;
    };
    for (auto [path, offset, logs] : {Case{"data.bin", 0, true}, Case{"alias", 100'000, false}, Case{"data.bin", 600'000, false}}) {
        const auto before = logged().size();
        auto sink = std::make_shared<DataSink>(1 << 20);
        std::promise<std::optional<StreamError>> ended;
        const std::uint32_t stream = device->ids().make();
        device->inbox().expect(stream, sink, offset, 30s, [&](std::optional<StreamError> e) { ended.set_value(e); });
        auto entry = entryOf(answer(request(FileOperation::Read{(home / path).string(), stream, offset})));
        EXPECT_EQ(entry.name, "data.bin") << "the entry is the target's";
        EXPECT_EQ(entry.size, 600'000u);
        auto future = ended.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << path;
        EXPECT_EQ(future.get(), std::nullopt);
        EXPECT_EQ(textOf(sink->data()), content.substr(offset)) << path << " " << offset;
        EXPECT_EQ(logged().size() - before, logs ? 1u : 0u);
    }
    EXPECT_EQ(logged().front(), "files: sending " + (home / "data.bin").string() + " (600 KB)");
}

TEST_F(FileSessionTest, ReadRefusesFoldersShortFilesAndSpecialFiles) {
    fs::create_directories(home / "folder");
    writeFile(home / "short", "abc");
    ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(errorOf(answer(request(FileOperation::Read{(home / "folder").string(), 1, 0}))),
              FileError(FileError::Code::isFolder, "folder is a folder."));
    EXPECT_EQ(errorOf(answer(request(FileOperation::Read{(home / "short").string(), 1, 4}))),
              FileError(FileError::Code::changed, "short is shorter than when the copy started."));
    EXPECT_EQ(errorOf(answer(request(FileOperation::Read{(home / "pipe").string(), 1, 0}))).code(), FileError::Code::other)
        << "a FIFO would hold a worker forever";
}

// --- writes ---

TEST_F(FileSessionTest, WriteStoresAFileAndItsAttributes) {
    const std::string content = randomContent(700'000);
    auto stored = entryOf(upload(home / "up.bin", content, content.size(), false, false, 0104755));
    EXPECT_EQ(stored.size, content.size());
    EXPECT_EQ(readFile(home / "up.bin"), content);
    EXPECT_EQ(fs::status(home / "up.bin").permissions(), static_cast<fs::perms>(0755))
        << "setuid is not taken from a device";
    EXPECT_FALSE(fs::exists(partialOf(home / "up.bin", 700'000)));
    EXPECT_EQ(logged().back(), "files: received " + (home / "up.bin").string() + " (700 KB)");
    EXPECT_EQ(entryOf(upload(home / "empty", "", 0)).size, 0u);
}

TEST_F(FileSessionTest, WriteKeepsTheModificationDateAlsoBefore1970) {
    struct Case {
        double unixSeconds;
        time_t seconds;
        long nanoseconds;
    };
    const std::vector<Case> cases{{1'700'000'000.25, 1'700'000'000, 250'000'000},
                                  {0, 0, 0},
                                  {-0.5, -1, 500'000'000},
                                  {-86'400.75, -86'401, 250'000'000},
                                  {-1'000'000'000, -1'000'000'000, 0}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = home / ("dated" + std::to_string(n++));
        const auto stored = upload(path, "abc", 3, false, false, std::nullopt, Date::fromUnixSeconds(c.unixSeconds));
        ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(stored.value)) << c.unixSeconds << ": " << stored.name();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.seconds) << c.unixSeconds;
        EXPECT_NEAR(static_cast<double>(st.st_mtim.tv_nsec), static_cast<double>(c.nanoseconds), 1000.0) << c.unixSeconds;
    }

    // A copy of an old file that was cut off resumes and completes as well.
    const std::string content = randomContent(1000);
    writeFile(partialOf(home / "old.bin", 1000, Date::fromUnixSeconds(-12.5)), content.substr(0, 300));
    const auto resumed = upload(home / "old.bin", content, 1000, false, true, std::nullopt, Date::fromUnixSeconds(-12.5));
    ASSERT_TRUE(std::holds_alternative<FileResult::Entry>(resumed.value)) << resumed.name();
    EXPECT_EQ(readFile(home / "old.bin"), content);
}

TEST_F(FileSessionTest, AWriteThatCouldNeverBeStoredIsRefusedBeforeAnyData) {
    fs::create_directories(home / "dir");
    struct Case {
        const char* name;
        std::string path;
        std::optional<Date> modified;
    };
    const std::vector<Case> cases{
        {"a path ending in a slash", (home / "dir").string() + "/", std::nullopt},
        {"a path to a new name ending in a slash", (home / "new").string() + "/", std::nullopt},
        {"a date no file can carry", (home / "far").string(), Date::fromUnixSeconds(1e300)},
    };
    for (const auto& c : cases) {
        const auto id = request(FileOperation::Write{c.path, device->ids().make(), 3, c.modified, std::nullopt, false, false});
        EXPECT_EQ(errorOf(answer(id)).code(), FileError::Code::other) << c.name << ": the first answer is the refusal";
    }
    for (const auto& item : fs::directory_iterator(home))
        EXPECT_EQ(item.path().filename().string().find(".quillmoor-part"), std::string::npos)
            << item.path() << ": no partial file is made";
}

TEST_F(FileSessionTest, WriteResumesFromThePartialFile) {
    const std::string content = randomContent(1000);
    writeFile(partialOf(home / "r.bin", 1000), content.substr(0, 400));
    const std::uint32_t stream = device->ids().make();
    auto id = request(FileOperation::Write{(home / "r.bin").string(), stream, 1000, std::nullopt, std::nullopt, false, true});
    EXPECT_EQ(std::get<FileResult::Ready>(answer(id).value).offset, 400u);
    device->outbox().start(std::make_shared<DataSource>(bytesOf(content)), stream, 400, nullptr);
    EXPECT_EQ(entryOf(answer(id, 2)).size, 1000u);
    EXPECT_EQ(readFile(home / "r.bin"), content);

    writeFile(partialOf(home / "big", 1000), std::string(1200, 'x'));
    EXPECT_EQ(entryOf(upload(home / "big", content, 1000, false, true)).size, 1000u) << "an over-long partial starts over";
    EXPECT_EQ(readFile(home / "big"), content);
}

TEST_F(FileSessionTest, WriteFailures) {
    writeFile(home / "taken", "mine");
    EXPECT_EQ(errorOf(upload(home / "taken", "x", 1)),
              FileError(FileError::Code::exists, "Something named taken is already there."));
    EXPECT_FALSE(fs::exists(partialOf(home / "taken", 1))) << "no partial file for a refused write";
    fs::create_directories(home / "dir");
    EXPECT_EQ(errorOf(upload(home / "dir", "x", 1, true)),
              FileError(FileError::Code::isFolder, "A folder named dir is already there."));
    EXPECT_EQ(errorOf(upload(home / "taken/inside", "x", 1)),
              FileError(FileError::Code::notFolder, "taken is not a folder."));
    EXPECT_EQ(errorOf(upload(home / "short", std::string(90, 's'), 100)),
              FileError(FileError::Code::changed, "short arrived incomplete."));
    EXPECT_EQ(fs::file_size(partialOf(home / "short", 100)), 90u) << "the partial file stays for a resume";
    EXPECT_EQ(entryOf(upload(home / "taken", "replaced", 8, true)).size, 8u);
    EXPECT_EQ(readFile(home / "taken"), "replaced");
}

TEST_F(FileSessionTest, PlantedLinkAtThePartialNameIsNotFollowed) {
    writeFile(root / "victim", "precious");
    fs::create_symlink(root / "victim", partialOf(home / "evil", 7));
    EXPECT_EQ(entryOf(upload(home / "evil", "payload", 7)).size, 7u);
    EXPECT_EQ(readFile(root / "victim"), "precious");
    EXPECT_EQ(readFile(home / "evil"), "payload");
    fs::create_symlink(root / "victim", partialOf(home / "evil2", 7));
    upload(home / "evil2", "payload", 7, false, true);
    EXPECT_EQ(readFile(root / "victim"), "precious") << "a resume does not open a link either";
}

TEST_F(FileSessionTest, SilentUploadTimesOutAndCancelRemovesThePartial) {
    const std::uint32_t silent = device->ids().make();
    auto id = request(FileOperation::Write{(home / "s.bin").string(), silent, 10, std::nullopt, std::nullopt, false, false});
    ASSERT_TRUE(std::holds_alternative<FileResult::Ready>(answer(id).value));
    clock->advance(8s);
    clock->advance(22s);
    EXPECT_EQ(errorOf(answer(id, 2)), FileError(FileError::Code::other, "The copy stopped: nothing arrived for too long."))
        << "and the earlier ready was never followed by an awaiting-permission answer";
    EXPECT_EQ(answerCount(id), 2u);
    EXPECT_TRUE(fs::exists(partialOf(home / "s.bin", 10)));

    const std::uint32_t cancelled = device->ids().make();
    id = request(FileOperation::Write{(home / "c.bin").string(), cancelled, 10, std::nullopt, std::nullopt, false, false});
    ASSERT_TRUE(std::holds_alternative<FileResult::Ready>(answer(id).value));
    device->inbox().expect(cancelled, std::make_shared<DataSink>(0), 0, 30s, nullptr);
    device->inbox().cancel(cancelled); // the device abandons its upload: a cancel control goes to the host
    EXPECT_EQ(errorOf(answer(id, 2)), FileError(FileError::Code::cancelled, "The copy was cancelled."));
    EXPECT_FALSE(fs::exists(partialOf(home / "c.bin", 10)));
}

TEST_F(FileSessionTest, ItemAppearingDuringAnUploadIsNotOverwritten) {
    const std::uint32_t stream = device->ids().make();
    auto id = request(FileOperation::Write{(home / "late").string(), stream, 5, std::nullopt, std::nullopt, false, false});
    ASSERT_TRUE(std::holds_alternative<FileResult::Ready>(answer(id).value));
    writeFile(home / "late", "someone else");
    device->outbox().start(std::make_shared<DataSource>(bytesOf("mine!")), stream, 0, nullptr);
    EXPECT_EQ(errorOf(answer(id, 2)), FileError(FileError::Code::exists, "Something named late is already there."));
    EXPECT_EQ(readFile(home / "late"), "someone else");
    EXPECT_TRUE(fs::exists(partialOf(home / "late", 5)));
}

TEST_F(FileSessionTest, NothingIsWrittenOrMadeThroughALinkInsideTheFolder) {
    fs::create_directories(root / "outside/sub");
    writeFile(root / "outside/authorized_keys", "precious");
    fs::create_directories(home / "into/proj");
    fs::create_symlink("../../../outside", home / "into/proj/shared");
    const FileError throughALink(FileError::Code::other, "It would go through a link, and links are not followed.");
    struct Case {
        const char* label;
        fs::path path;
    };
    for (const auto& c : {Case{"the folder it goes into", home / "into/proj/shared/authorized_keys"},
                          Case{"a folder further up", home / "into/proj/shared/sub/authorized_keys"}})
        EXPECT_EQ(errorOf(upload(c.path, "attacker", 8, true)), throughALink) << c.label;
    EXPECT_EQ(errorOf(answer(request(FileOperation::MakeFolder{(home / "into/proj/shared/new").string()}))),
              throughALink);
    EXPECT_EQ(readFile(root / "outside/authorized_keys"), "precious");
    EXPECT_FALSE(fs::exists(root / "outside/sub/authorized_keys"));
    EXPECT_FALSE(fs::exists(root / "outside/new"));
    EXPECT_EQ(entryOf(upload(home / "into/proj/kept.txt", "fine", 4)).size, 4u) << "beside the link all is as before";
}

TEST_F(FileSessionTest, NamesUpToTheLongestAreStoredAndLongerOnesAreSaidToBe) {
    const std::string longest(255, 'n');
    EXPECT_EQ(entryOf(upload(home / longest, "long", 4)).size, 4u);
    EXPECT_EQ(readFile(home / longest), "long");
    writeFile(partialOf(home / std::string(250, 'p'), 10), "0123");
    EXPECT_EQ(entryOf(upload(home / std::string(250, 'p'), "0123456789", 10, false, true)).size, 10u);
    EXPECT_EQ(readFile(home / std::string(250, 'p')), "0123456789") << "a long name's partial file is found again";
    EXPECT_EQ(errorOf(upload(home / std::string(256, 'x'), "x", 1)),
              FileError(FileError::Code::other, "Its name is too long for the Mac."));
}

TEST_F(FileSessionTest, ReceivedModesKeepOnlyPermissionBitsTheUmaskAllows) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    struct Case {
        std::int64_t sent;
        mode_t stored;
    };
    int n = 0;
    for (const auto& c : {Case{07755, 0755 & ~umask}, Case{-1, 0777 & ~umask}, Case{0666, 0666 & ~umask},
                          Case{0600, 0600 & ~umask}}) {
        const fs::path path = home / ("mode" + std::to_string(n++));
        ASSERT_EQ(entryOf(upload(path, "x", 1, false, false, c.sent)).size, 1u) << c.sent;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.stored) << std::oct << c.sent;
    }
}

} // namespace
} // namespace quillmoor
