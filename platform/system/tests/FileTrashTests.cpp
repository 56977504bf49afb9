// The shared Trash on real folders: the home trash under a data home that may not exist yet.

#include "platform/system/FileTrash.hpp"
#include "platform/system/tests/TestFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

using testing::fileMode;
using testing::fileText;
using testing::TempFolder;
using testing::writeText;

TEST(FileTrashTest, MovesIntoTheHomeTrashMakingWhatIsMissing) {
    struct Case {
        const char* label;
        const char* dataHome; // below the test's folder
        bool nameTaken;
    };
    for (const Case& c : {Case{"a fresh account without ~/.local", "home/.local/share", false},
                          Case{"an existing data home", "data", false},
                          Case{"a name already in the trash", "data", true}}) {
        SCOPED_TRACE(c.label);
        TempFolder temp;
        fs::create_directories(temp.path() / "home");
        fs::create_directories(temp.path() / "data");
        const fs::path dataHome = temp.path() / c.dataHome;
        const fs::path item = temp.path() / "home" / "notes.txt";
        writeText(item, "kept");
        if (c.nameTaken) {
            fs::create_directories(dataHome / "Trash/info");
            writeText(dataHome / "Trash/info/notes.txt.trashinfo", "taken");
        }

        FileTrash::moveToTrash(item.string() + "/", dataHome.string());

        const std::string stored = c.nameTaken ? "notes.txt.2" : "notes.txt";
        EXPECT_FALSE(fs::exists(item));
        EXPECT_EQ(fileText(dataHome / "Trash/files" / stored), "kept");
        EXPECT_NE(fileText(dataHome / "Trash/info" / (stored + ".trashinfo")).find("Path=" + item.string() + "\n"),
                  std::string::npos);
        if (!c.nameTaken) EXPECT_EQ(fileMode(dataHome / "Trash"), 0700u) << "a trash made here is the owner's only";
    }
}

TEST(FileTrashTest, AMissingItemFailsWithoutMakingTheTrash) {
    TempFolder temp;
    try {
        FileTrash::moveToTrash((temp.path() / "gone").string(), (temp.path() / "data").string());
        ADD_FAILURE() << "trashed something that is not there";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(temp.path() / "data"));
}

TEST(FileTrashTest, InfoPathsArePercentEncoded) {
    EXPECT_EQ(FileTrash::encodePath("/home/ann/a b/ü%.txt"), "/home/ann/a%20b/%C3%BC%25.txt");
}

} // namespace
} // namespace quillmoor
