// The local file operations on real files: moves that never replace, the atomic replace, times and modes,
// writing from an offset, and removal.

#include "platform/system/LocalFiles.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using testing::fileMode;
using testing::fileText;
using testing::TempFolder;
using testing::writeText;

/// The errno a call fails with, or 0 when it does not fail.
template <class Call>
int errnoOf(Call call) {
    try {
        call();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST(LocalFilesTest, AMoveNeverReplacesButAReplaceDoes) {
    TempFolder temp;
    const auto from = (temp.path() / "from").string(), to = (temp.path() / "to").string();
    writeText(from, "new");
    writeText(to, "old");
    EXPECT_EQ(errnoOf([&] { LocalFiles::moveWithoutReplacing(from, to); }), EEXIST);
    EXPECT_EQ(fileText(to), "old");
    EXPECT_EQ(fileText(from), "new");

    fs::create_symlink("nowhere", temp.path() / "dangling");
    EXPECT_EQ(errnoOf([&] { LocalFiles::moveWithoutReplacing(from, (temp.path() / "dangling").string()); }), EEXIST)
        << "a link that points nowhere still holds the name";

    LocalFiles::replace(from, to);
    EXPECT_EQ(fileText(to), "new");
    EXPECT_FALSE(fs::exists(from));
    LocalFiles::moveWithoutReplacing(to, from);
    EXPECT_EQ(fileText(from), "new");
}

TEST(LocalFilesTest, AttributesAreSetMaskedAndReadBack) {
    TempFolder temp;
    const auto file = (temp.path() / "file").string();
    writeText(file, "12345");
    const double modified = 700'000'000.25;
    LocalFiles::setAttributes(file, modified, 0170640); // file-type bits beyond 07777 are not modes
    const auto read = LocalFiles::attributes(file);
    EXPECT_EQ(read.size, 5u);
    EXPECT_EQ(read.modified, modified);
    EXPECT_EQ(read.permissions, 0640u);
    EXPECT_EQ(fileMode(file), 0640u);
    EXPECT_FALSE(read.isFolder || read.isLink);
    EXPECT_FALSE(LocalFiles::lookUp((temp.path() / "absent").string()).exists);
    EXPECT_EQ(errnoOf([&] { LocalFiles::attributes((temp.path() / "absent").string()); }), ENOENT);
}

TEST(LocalFilesTest, ReceivedModesAndDatesAreKeptOnlyAsFarAsTheyAreSafe) {
    TempFolder temp;
    const auto file = (temp.path() / "file").string();
    writeText(file, "x");
    const mode_t umask = ::umask(022);
    ::umask(umask);
    struct Case {
        std::int64_t permissions;
        unsigned mode;
    };
    for (const auto& c : {Case{07755, 0755u & ~umask}, Case{-1, 0777u & ~umask}, Case{04700, 0700u & ~umask}}) {
        LocalFiles::setAttributes(file, std::nullopt, c.permissions);
        EXPECT_EQ(fileMode(file), c.mode) << std::oct << c.permissions << ": never set-id, sticky or beyond the umask";
    }
    for (const double far : {1e300, -1e300, 1e19}) {
        EXPECT_NO_THROW(LocalFiles::setAttributes(file, far, std::nullopt)) << far;
        const double kept = LocalFiles::attributes(file).modified;
        EXPECT_TRUE(far > 0 ? kept > 1e9 : kept < 0) << far << " is clamped, not wrapped: " << kept;
    }
}

TEST(LocalFilesTest, WritingStartsAtTheOffsetAfterCuttingTheRestAndRefusesLinks) {
    TempFolder temp;
    const auto file = (temp.path() / "partial").string();
    writeText(file, "0123456789");
    const int fd = LocalFiles::openForWriting(file, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    ::close(fd);
    EXPECT_EQ(fileText(file), "0123ab");

    const int fresh = LocalFiles::openForWriting((temp.path() / "fresh").string(), 0);
    ::close(fresh);
    EXPECT_EQ(fileText(temp.path() / "fresh"), "");

    fs::create_symlink(file, temp.path() / "link");
    EXPECT_EQ(errnoOf([&] { ::close(LocalFiles::openForWriting((temp.path() / "link").string(), 0)); }), ELOOP);
    EXPECT_EQ(fileText(file), "0123ab") << "nothing was written through the link";
}

TEST(LocalFilesTest, RemoveTakesAFolderWithItsContentsAndReportsWhatIsNotThere) {
    TempFolder temp;
    fs::create_directories(temp.path() / "folder/sub");
    writeText(temp.path() / "folder/sub/file", "x");
    LocalFiles::remove((temp.path() / "folder").string());
    EXPECT_FALSE(fs::exists(temp.path() / "folder"));
    EXPECT_EQ(errnoOf([&] { LocalFiles::remove((temp.path() / "folder").string()); }), ENOENT);
}

} // namespace
} // namespace quillmoor
