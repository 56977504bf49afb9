// The local folder walk on real temporary trees, and folders made on an in-memory host level by level.

#include "testing/TestFolder.hpp"
#include "protocol/device/tests/FakeFileHost.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Kind = FileEntry::Kind;
using testing::eventually;
using testing::FakeFileHost;
using testing::putFile;

void noCheck(std::size_t) {}

std::vector<std::pair<std::string, Kind>> listed(const TransferQueue::Walked& walked) {
    std::vector<std::pair<std::string, Kind>> found;
    for (const auto& item : walked.items) found.emplace_back(item.relative, item.kind);
    return found;
}

TEST(TransferWalkTest, ListsEverythingBelowTheRealFolderWithoutFollowingLinks) {
    testing::TempFolder folder;
    const fs::path root = folder.path() / "root";
    putFile(root / ".DS_Store", "hidden");
    putFile(root / "a.txt", "twelve bytes");
    putFile(root / "App.app/Contents/Info.plist", "plist");
    putFile(root / "docs/b.txt", "b");
    fs::create_symlink("../a.txt", root / "docs/latest");
    fs::create_symlink("docs", root / "linked");
    ::mkfifo((root / "pipe").c_str(), 0600);
    fs::permissions(root / "a.txt", fs::perms(0640));
    fs::create_directory_symlink(root, folder.path() / "alias");
    const std::vector<std::pair<std::string, Kind>> expected{
        {".DS_Store", Kind::file},     {"App.app", Kind::folder},   {"App.app/Contents", Kind::folder},
        {"App.app/Contents/Info.plist", Kind::file}, {"a.txt", Kind::file}, {"docs", Kind::folder},
        {"docs/b.txt", Kind::file},    {"docs/latest", Kind::symlink}, {"linked", Kind::symlink},
    };

    for (const fs::path& through : {root, folder.path() / "alias", root / "docs/.."}) {
        SCOPED_TRACE(through.string());
        const auto walked = TransferQueue::walk(through, noCheck);
        EXPECT_EQ(listed(walked), expected);
        EXPECT_EQ(walked.passedOver, std::vector<std::string>{"pipe: Only files and folders are copied."});
        for (const auto& item : walked.items) {
            EXPECT_EQ(item.url, fs::canonical(root) / item.relative);
            EXPECT_EQ(item.facts.has_value(), item.kind == Kind::file) << item.relative;
        }
        const auto& a = walked.items[4];
        ASSERT_TRUE(a.facts);
        EXPECT_EQ(a.facts->size, 12u);
        EXPECT_EQ(a.facts->permissions, 0640);
        EXPECT_EQ(a.facts->modified, Date::fromUnixSeconds(LocalFiles::attributes((root / "a.txt").string()).modified));
    }
    EXPECT_TRUE(TransferQueue::walk(folder.path() / "nothing", noCheck).items.empty());
    EXPECT_THROW(TransferQueue::facts(folder.path() / "nothing"), std::system_error);
}

TEST(TransferWalkTest, ChecksForCancellingBeforeEvery256thItem) {
    testing::TempFolder folder;
    for (int i = 0; i < 600; ++i) putFile(folder.path() / ("f" + std::to_string(i)), "");
    std::vector<std::size_t> probes;
    EXPECT_EQ(TransferQueue::walk(folder.path(), [&](std::size_t seen) { probes.push_back(seen); }).items.size(), 600u);
    EXPECT_EQ(probes, (std::vector<std::size_t>{0, 256, 512}));

    const auto stopAt = [](std::size_t seen) {
        if (seen == 256) throw FileError(FileError::Code::cancelled, "Cancelled.");
    };
    EXPECT_THROW(TransferQueue::walk(folder.path(), stopAt), FileError);
}

TEST(TransferWalkTest, AFolderThatCannotBeReadIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "every folder can be read by root";
    testing::TempFolder folder;
    putFile(folder.path() / "open/a.txt", "a");
    putFile(folder.path() / "closed/b.txt", "b");
    fs::permissions(folder.path() / "closed", fs::perms::none);
    const auto walked = TransferQueue::walk(folder.path(), noCheck);
    fs::permissions(folder.path() / "closed", fs::perms::owner_all);
    EXPECT_EQ(listed(walked), (std::vector<std::pair<std::string, Kind>>{
                                  {"closed", Kind::folder}, {"open", Kind::folder}, {"open/a.txt", Kind::file}}));
    EXPECT_EQ(walked.passedOver, std::vector<std::string>{"closed: Permission denied"});
}

TEST(TransferFoldersTest, FoldersAreGroupedByTheirNumberOfComponents) {
    const std::vector<std::string> paths{"/m/Photos/A", "/m/Photos/A/B", "/m/Photos/C", "//m//x/", "m"};
    EXPECT_EQ(TransferQueue::foldersByDepth(paths),
              (std::map<int, std::vector<std::string>>{
                  {1, {"m"}}, {2, {"//m//x/"}}, {3, {"/m/Photos/A", "/m/Photos/C"}}, {4, {"/m/Photos/A/B"}}}));
    EXPECT_TRUE(TransferQueue::foldersByDepth({}).empty());
}

class TransferFoldersOnAHostTest : public ::testing::Test {
protected:
    // Nothing stays held after a test, so the folders being made always end.
    void TearDown() override {
        host->releaseFolders();
        if (made.valid()) made.wait();
    }
    void makeFolders(std::vector<std::string> paths) {
        made = std::async(std::launch::async, [this, paths] { TransferQueue::makeFolders(paths, *host->client()); });
    }
    bool ended() { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    void finish() {
        ASSERT_TRUE(eventually([&] { return ended(); }, testing::transferPatience));
        made.get();
    }
    std::vector<std::string> requested() {
        std::vector<std::string> paths;
        for (const auto& made : host->madeFolders()) paths.push_back(made.path);
        return paths;
    }

    std::shared_ptr<FakeFileHost> host = FakeFileHost::make();
    std::future<void> made;
};

TEST_F(TransferFoldersOnAHostTest, AParentIsMadeBeforeItsChildrenAndItsPeersAlongsideIt) {
    host->holdFolders();
    makeFolders({"/m/Photos/A", "/m/Photos/A/B", "/m/Photos/C"});
    ASSERT_TRUE(eventually([&] { return host->heldFolders().size() == 2; }, testing::transferPatience));
    auto peers = requested(); // made alongside each other, in no fixed order
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(peers, (std::vector<std::string>{"/m/Photos/A", "/m/Photos/C"}));
    host->releaseFolder();
    host->releaseFolder();
    ASSERT_TRUE(eventually([&] { return host->heldFolders() == std::vector<std::string>{"/m/Photos/A/B"}; }, testing::transferPatience));
    host->releaseFolder();
    finish();
    EXPECT_TRUE(host->isFolder("/m/Photos/A/B"));
}

TEST_F(TransferFoldersOnAHostTest, EightFoldersOfALevelAreInFlightAtMost) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) paths.push_back("/m/f" + std::to_string(i));
    host->holdFolders();
    makeFolders(paths);
    ASSERT_TRUE(eventually([&] { return host->heldFolders().size() == 8; }, testing::transferPatience));
    host->releaseFolder();
    ASSERT_TRUE(eventually([&] { return requested().size() == 9; }, testing::transferPatience)) << "one ends, the next starts";
    ASSERT_TRUE(eventually([&] {
        if (!host->heldFolders().empty()) host->releaseFolder();
        return ended();
    }, testing::transferPatience));
    finish();
    EXPECT_EQ(host->mostFoldersAtOnce(), 8u);
    EXPECT_EQ(requested().size(), 20u);
}

TEST_F(TransferFoldersOnAHostTest, ARefusedFolderEndsItsLevelAndStartsNoDeeperOne) {
    host->putFolder("/m");
    host->putFile("/m/file", "x");
    host->refuseFolder("/m/A");
    makeFolders({"/m/A", "/m/A/B", "/m/C", "/m"});
    try {
        finish();
        ADD_FAILURE() << "a refused folder fails the whole";
    } catch (const FileError& error) {
        EXPECT_EQ(error, FileError(FileError::Code::permissionDenied, "Vantory Server cannot write into A."));
    }
    const auto paths = requested();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/m/A/B"), 0);

    EXPECT_NO_THROW(TransferQueue::ensureFolder("/m", *host->client())) << "a folder already there is fine";
    try {
        TransferQueue::ensureFolder("/m/file", *host->client());
        ADD_FAILURE() << "a file where the folder goes is not a folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error, FileError(FileError::Code::notFolder, "file is not a folder."));
    }
}

} // namespace
} // namespace quillmoor
