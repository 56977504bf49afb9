// The Trash on another volume, on two real file systems: the data home in the temporary folder, the items on a
// memory file system. Each case gets its own folder there standing for the top of the volume, so no test
// touches the volume's real trash folders.

#include "platform/system/Trash.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <vector>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

const std::string uid = std::to_string(::getuid());
constexpr uid_t someoneElse = 4242;

/// A folder with the given mode, whatever the umask.
void makeFolder(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
}

bool giveToSomeoneElse(const fs::path& path) { return ::lchown(path.c_str(), someoneElse, someoneElse) == 0; }

struct TrashCase {
    const char* name;
    /// Prepares the volume's top; false when this machine cannot (changing an owner needs privilege).
    std::function<bool(const fs::path& top, const fs::path& decoy)> prepare;
    /// The trash folder the item goes to, below the top; empty when trashing is refused.
    std::string expected;
};

/// The shapes a volume's trash folders may take, honest and planted.
std::vector<TrashCase> trashCases() {
    const std::string own = ".Trash-" + uid;
    const std::string shared = ".Trash/" + uid;
    return {
        {"no trash folder yet", [](auto&, auto&) { return true; }, own},
        {"a shared sticky .Trash", [](const fs::path& top, auto&) { makeFolder(top / ".Trash", 01777); return true; },
         shared},
        {"a shared .Trash without the sticky bit",
         [](const fs::path& top, auto&) { makeFolder(top / ".Trash", 0777); return true; }, own},
        {"a shared .Trash that is a link",
         [](const fs::path& top, const fs::path& decoy) {
             ::chmod(decoy.c_str(), 01777);
             fs::create_directory_symlink(decoy, top / ".Trash");
             return true;
         },
         own},
        {"the user's folder in the shared .Trash planted as a link",
         [](const fs::path& top, const fs::path& decoy) {
             makeFolder(top / ".Trash", 01777);
             fs::create_directory_symlink(decoy, top / ".Trash" / uid);
             return true;
         },
         own},
        {"the user's folder in the shared .Trash made by someone else",
         [](const fs::path& top, auto&) {
             makeFolder(top / ".Trash", 01777);
             makeFolder(top / ".Trash" / uid, 0700);
             return giveToSomeoneElse(top / ".Trash" / uid);
         },
         own},
        {".Trash-uid planted as a link",
         [own](const fs::path& top, const fs::path& decoy) {
             fs::create_directory_symlink(decoy, top / own);
             return true;
         },
         ""},
        {".Trash-uid made by someone else",
         [own](const fs::path& top, auto&) {
             makeFolder(top / own, 0700);
             return giveToSomeoneElse(top / own);
         },
         ""},
        {".Trash-uid open to others", [own](const fs::path& top, auto&) { makeFolder(top / own, 0755); return true; },
         ""},
    };
}

/// Trashes the item at the top of `c`'s volume and checks where it went, or that it stayed.
void checkTrashing(const Trash& trash, const TrashCase& c, const fs::path& caseTop) {
    if (c.expected.empty()) {
        try {
            trash.moveToTrash((caseTop / "item").string());
            ADD_FAILURE() << c.name << ": trashed into an unsafe folder";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EACCES) << c.name << ": " << error.what();
        }
        EXPECT_EQ(testing::fileText(caseTop / "item"), "mine") << c.name << ": the item stays";
        return;
    }
    trash.moveToTrash((caseTop / "item").string());
    const fs::path folder = caseTop / c.expected;
    EXPECT_FALSE(fs::exists(caseTop / "item")) << c.name;
    EXPECT_EQ(testing::fileText(folder / "files/item"), "mine") << c.name;
    EXPECT_NE(testing::fileText(folder / "info/item.trashinfo").find("\nPath=item\n"), std::string::npos)
        << c.name << ": the path is recorded relative to the top of the volume";
    EXPECT_EQ(testing::fileMode(folder), 0700u) << c.name;
}

class TrashOnAVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto other = testing::otherFileSystemThan(home.path());
        if (!other) GTEST_SKIP() << "no second file system to put a volume on";
        volume = std::make_unique<testing::TempFolder>(*other);
    }

    testing::TempFolder home;
    std::unique_ptr<testing::TempFolder> volume;
};

TEST_F(TrashOnAVolumeTest, OnlyTheUsersOwnPrivateTrashFolderIsUsed) {
    std::string top;
    const Trash trash((home.path() / "data").string(), [&top](const std::string&) { return top; });
    const auto cases = trashCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TrashCase& c = cases[i];
        const fs::path caseTop = volume->path() / ("top" + std::to_string(i));
        const fs::path decoy = volume->path() / ("decoy" + std::to_string(i));
        makeFolder(caseTop, 0755);
        makeFolder(decoy, 0777);
        testing::writeText(caseTop / "item", "mine");
        if (!c.prepare(caseTop, decoy)) {
            std::cout << "[ skipped  ] " << c.name << ": needs the right to give a folder away\n";
            continue;
        }
        top = caseTop.string();
        checkTrashing(trash, c, caseTop);
        EXPECT_TRUE(fs::is_empty(decoy)) << c.name << ": nothing lands in someone else's folder";
    }
}

TEST_F(TrashOnAVolumeTest, TheTopOfAVolumeIsItsHighestFolderOnTheSameDevice) {
    testing::writeText(volume->path() / "item", "x");
    const fs::path top = Trash::topOfVolume((volume->path() / "item").string());
    struct stat item {}, atTop {}, above {};
    ASSERT_EQ(::stat((volume->path() / "item").c_str(), &item), 0);
    ASSERT_EQ(::stat(top.c_str(), &atTop), 0);
    EXPECT_EQ(atTop.st_dev, item.st_dev);
    EXPECT_EQ(volume->path().string().rfind(top.string(), 0), 0u) << top << " holds the item";
    if (top == "/") return;
    ASSERT_EQ(::stat(top.parent_path().c_str(), &above), 0);
    EXPECT_NE(above.st_dev, item.st_dev) << top;
}

TEST(TrashTest, MovesIntoTheHomeTrashMakingWhatIsMissing) {
    struct Case {
        const char* label;
        const char* dataHome; // below the test's folder
        bool nameTaken;
    };
    for (const Case& c : {Case{"a fresh account without ~/.local", "home/.local/share", false},
                          Case{"an existing data home", "data", false},
                          Case{"a name already in the trash", "data", true}}) {
        SCOPED_TRACE(c.label);
        testing::TempFolder temp;
        fs::create_directories(temp.path() / "home");
        fs::create_directories(temp.path() / "data");
        const fs::path dataHome = temp.path() / c.dataHome;
        const fs::path item = temp.path() / "home" / "notes.txt";
        testing::writeText(item, "kept");
        if (c.nameTaken) {
            fs::create_directories(dataHome / "Trash/info");
            testing::writeText(dataHome / "Trash/info/notes.txt.trashinfo", "taken");
        }

        Trash(dataHome.string()).moveToTrash(item.string());

        const std::string stored = c.nameTaken ? "notes.txt.2" : "notes.txt";
        EXPECT_FALSE(fs::exists(item));
        EXPECT_EQ(testing::fileText(dataHome / "Trash/files" / stored), "kept");
        EXPECT_NE(testing::fileText(dataHome / "Trash/info" / (stored + ".trashinfo")).find("Path=" + item.string() + "\n"),
                  std::string::npos);
        if (!c.nameTaken) {
            EXPECT_EQ(testing::fileMode(dataHome / "Trash"), 0700u) << "a trash made here is the owner's only";
        }
    }
}

TEST(TrashTest, AMissingItemFailsBeforeAnyTrashFolderIsMade) {
    testing::TempFolder home;
    const Trash trash((home.path() / "data").string());
    try {
        trash.moveToTrash((home.path() / "gone").string());
        FAIL() << "a missing item was trashed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(home.path() / "data"));
}

} // namespace
} // namespace quillmoor
