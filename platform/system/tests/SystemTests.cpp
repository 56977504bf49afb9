#include "platform/system/AtomicFile.hpp"
#include "platform/system/StoreNotices.hpp"
#include "platform/system/StoredFile.hpp"
#include "platform/system/SupportFolder.hpp"
#include "platform/system/UserDefaults.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;
using testing::TempFolder;

unsigned mode(const fs::path& path) { return testing::fileMode(path); }
std::string contents(const fs::path& path) { return testing::fileText(path); }

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SupportFolderTest, FollowsTheDataHomeRules) {
    struct Case {
        std::optional<std::string> dataHome;
        const char* expected;
    };
    for (const Case& c : {Case{"/data/home", "/data/home/Quillmoor"}, Case{std::nullopt, "/users/ann/.local/share/Quillmoor"},
                          Case{"", "/users/ann/.local/share/Quillmoor"},
                          Case{"relative/dir", "/users/ann/.local/share/Quillmoor"}}) {
        ScopedEnv home("HOME", "/users/ann");
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(SupportFolder::path(), fs::path(c.expected)) << c.dataHome.value_or("(unset)");
    }
}

TEST(SupportFolderTest, CreatesMissingParentsOwnerOnly) {
    TempFolder temp;
    const fs::path folder = temp.path() / "a" / "b" / "Quillmoor";
    SupportFolder::create(folder);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(temp.path() / "a"), 0700u);
    SupportFolder::create(folder);
    std::ofstream(temp.path() / "file") << "x";
    EXPECT_THROW(SupportFolder::create(temp.path() / "file" / "below"), fs::filesystem_error);
}

TEST(AtomicFileTest, ReplacesWholeWithExactModeAndLeavesNoTemporary) {
    TempFolder temp;
    const fs::path file = temp.path() / "store.json";
    const mode_t oldMask = ::umask(0);
    ASSERT_TRUE(AtomicFile::write(file, bytes("first")));
    ::umask(oldMask);
    EXPECT_EQ(mode(file), 0600u);
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(AtomicFile::write(file, bytes("second")));
    EXPECT_EQ(contents(file), "second");
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(AtomicFile::read(file), std::optional(std::vector<std::uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
}

TEST(AtomicFileTest, FailedWriteKeepsTheEarlierContent) {
    TempFolder temp;
    // A folder in the file's place (holding something) cannot be renamed over.
    const fs::path blocked = temp.path() / "blocked.json";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(AtomicFile::write(blocked, bytes("new")));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(AtomicFile::write(temp.path() / "missing" / "file", bytes("new")));
    EXPECT_FALSE(AtomicFile::read(temp.path() / "absent").has_value());
    EXPECT_FALSE(AtomicFile::read(blocked).has_value());
}

TEST(UserDefaultsTest, StandardFileFollowsConfigHome) {
    ScopedEnv home("HOME", "/users/ann");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(UserDefaults::standardFile(), fs::path("/cfg/Quillmoor/defaults.json"));
    }
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(UserDefaults::standardFile(), fs::path("/users/ann/.config/Quillmoor/defaults.json"));
}

TEST(UserDefaultsTest, TypedValuesSurviveANewInstanceAndWrongTypesReadAsAbsent) {
    TempFolder temp;
    const fs::path file = temp.path() / "config" / "Quillmoor" / "defaults.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.string("missing").has_value());
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(defaults.set("host.port", 7377));
        ASSERT_TRUE(defaults.set("host.codec", "hevc"));
        ASSERT_TRUE(defaults.set("serverEnabled", false));
        ASSERT_TRUE(defaults.set("host.bitrate", 40.5));
        ASSERT_TRUE(defaults.set("pins", UserDefaults::Value{{"a", "b"}}));
    }
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.integer("host.port"), 7377);
    EXPECT_EQ(defaults.string("host.codec"), "hevc");
    EXPECT_EQ(defaults.boolean("serverEnabled"), false);
    EXPECT_EQ(defaults.number("host.bitrate"), 40.5);
    EXPECT_EQ(defaults.number("host.port"), 7377.0);
    EXPECT_EQ(defaults.value("pins"), (UserDefaults::Value{{"a", "b"}}));

    EXPECT_FALSE(defaults.string("host.port").has_value());
    EXPECT_FALSE(defaults.boolean("host.codec").has_value());
    EXPECT_FALSE(defaults.integer("host.bitrate").has_value());
    EXPECT_FALSE(defaults.integer("serverEnabled").has_value());
    EXPECT_FALSE(defaults.number("pins").has_value());

    ASSERT_TRUE(defaults.remove("host.codec"));
    EXPECT_FALSE(defaults.value("host.codec").has_value());
    EXPECT_EQ(defaults.integer("host.port"), 7377);
}

TEST(UserDefaultsTest, DamagedFileReadsAsEmptyAndIsReplacedOnWrite) {
    TempFolder temp;
    const fs::path file = temp.path() / "defaults.json";
    for (const char* damaged : {"{\"a\":", "[1,2]", "\"text\""}) {
        std::ofstream(file) << damaged;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("a").has_value()) << damaged;
        ASSERT_TRUE(defaults.set("a", 1));
        EXPECT_EQ(contents(file), R"({"a":1})");
    }
}

TEST(StoredFileTest, AsideNameCarriesTheUtcTimeAndNeverReplacesAnotherKeptFile) {
    const auto when = std::chrono::system_clock::from_time_t(1797490512); // 2026-12-17 06:55:12 UTC
    EXPECT_EQ(StoredFile::asideName("/s/paired-clients.json", when), "/s/paired-clients.json.damaged-20261217T065512Z");

    TempFolder temp;
    testing::HeardStoreNotices notices;
    const fs::path file = temp.path() / "agents.json";
    std::vector<fs::path> kept;
    for (const char* content : {"first", "second"}) {
        std::ofstream(file) << content;
        const auto aside = StoredFile::keepAside(file, "bad");
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(contents(*aside), content);
        kept.push_back(*aside);
    }
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(notices.lines(), (std::vector<std::string>{
                                   file.string() + " could not be read: bad; it was kept as " + kept[0].string(),
                                   file.string() + " could not be read: bad; it was kept as " + kept[1].string()}));
}

// A damaged settings file is one line in words, said at the first read, and is kept aside at once: the line
// says where it went, and the next change writes a file of its own without another word.
TEST(UserDefaultsTest, ADamagedFileIsOneLineInWordsAndIsKeptAsideAtOnce) {
    TempFolder temp;
    const fs::path file = temp.path() / "defaults.json";
    struct Case {
        const char* content;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"{\"host.port\": 7400,", "it ends in the middle of its JSON"},
        {"{\n  \"host.port\": 7400,\n  oops\n}", "it is not valid JSON at line 3, column 3"},
        {"{\"a\": \"\xff\"}", "it is not valid JSON at line 1, column 8"},
        {"[1,2]", "it holds no JSON object"},
        {"", "it is empty"},
        {" \n", "it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::ofstream(file) << c.content;
        testing::HeardStoreNotices notices;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.integer("host.port").has_value());
        EXPECT_FALSE(defaults.value("serverEnabled").has_value());
        const auto kept = testing::keptAsideFiles(temp.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(contents(kept[0]), c.content);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(notices.lines(), std::vector<std::string>{"settings could not be read from " + file.string() + ": " +
                                                            c.reason + "; it was kept as " + kept[0].string()});

        ASSERT_TRUE(defaults.set("host.port", 7401));
        EXPECT_EQ(contents(file), R"({"host.port":7401})");
        EXPECT_EQ(notices.lines().size(), 1u);
        fs::remove(kept[0]);
        fs::remove(file);
    }
}

TEST(UserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    TempFolder temp;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
        bool needsAnOrdinaryUser;
    };
    const std::vector<Case> cases{
        {"a folder in its place", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "Is a directory",
         false},
        {"mode 000",
         [](const fs::path& f) {
             std::ofstream(f) << R"({"host.port":7400})";
             ::chmod(f.c_str(), 0);
         },
         "Permission denied", true},
    };
    for (const Case& c : cases) {
        if (c.needsAnOrdinaryUser && ::geteuid() == 0) {
            std::cout << "skipped \"" << c.name << "\": root reads a file of mode 000\n";
            continue;
        }
        const fs::path file = temp.path() / c.name / "defaults.json";
        fs::create_directories(file.parent_path());
        c.make(file);
        testing::HeardStoreNotices notices;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.integer("host.port").has_value()) << c.name;
        EXPECT_FALSE(defaults.set("host.port", 7401)) << c.name;
        EXPECT_TRUE(testing::keptAsideFiles(file.parent_path()).empty()) << c.name;
        EXPECT_FALSE(defaults.set("agentsEnabled", true)) << c.name;
        // The trouble is said once as it is found; each refused change says why through its reason, for the
        // one who made it to say once.
        EXPECT_EQ(notices.lines(), std::vector<std::string>{"settings could not be read from " + file.string() + ": " +
                                                            c.reason + "; it was left in place"});
        EXPECT_EQ(defaults.unsavedReason(), "cannot write " + file.string() + ": " + c.reason);
        ::chmod(file.c_str(), 0600);
    }
}

} // namespace
} // namespace quillmoor
