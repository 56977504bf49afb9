#include "protocol/pairing/FileStore.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/wire/Base64.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sys/stat.h>

namespace quillmoor {
namespace {

using testing::fileMode;
using testing::fileText;
using testing::TempFolder;
using testing::writeText;

struct Sample {
    Bytes data;
    Date when;
    std::optional<std::string> note;

    Json toJson() const {
        Json json = Json::object();
        json["data"] = Base64::encode(data);
        json["when"] = when.secondsSinceReference;
        if (note) json["note"] = *note;
        return json;
    }
    static Sample fromJson(const Json& json) {
        JsonReader reader(json);
        return {reader.bytes("data"), reader.date("when"), reader.optionalString("note")};
    }
    bool operator==(const Sample&) const = default;
};

TEST(FileStoreTest, DefaultDirectoryIsTheSupportFolderOfTheMoment) {
    testing::ScopedEnv home("HOME", "/users/ann");
    {
        testing::ScopedEnv data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(FileStore<Json>("paired-clients").fileURL(), "/data/Quillmoor/paired-clients.json");
    }
    testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(FileStore<Json>::defaultDirectory(), "/users/ann/.local/share/Quillmoor");
}

TEST(FileStoreTest, MissingFileLoadsAsNothingAndCreatesNothing) {
    TempFolder temp;
    FileStore<std::vector<Sample>> store("things", temp.path() / "Quillmoor");
    EXPECT_FALSE(store.load().has_value());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "Quillmoor"));
    store.clear();
}

TEST(FileStoreTest, SaveMakesAnOwnerOnlyFolderAndFileAndRoundTrips) {
    TempFolder temp;
    const auto folder = temp.path() / "deep" / "Quillmoor";
    FileStore<std::vector<Sample>> store("things", folder);
    const std::vector<Sample> values{{Bytes{0x00, 0xff, 0x10}, Date{12.5}, std::nullopt},
                                     {Bytes{}, Date{-3}, std::string("hi")}};
    ASSERT_TRUE(store.save(values));
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(store.fileURL()), 0600u);
    EXPECT_EQ(fileText(store.fileURL()),
              R"([{"data":"AP8Q","when":12.5},{"data":"","when":-3.0,"note":"hi"}])");
    EXPECT_EQ(store.load(), values);

    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(fileMode(store.fileURL()), 0600u);
    EXPECT_EQ(store.load(), std::vector<Sample>{});

    store.clear();
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST(FileStoreTest, DamagedOrMisshapenFileLoadsAsNothingAndSaveReplacesIt) {
    TempFolder temp;
    FileStore<std::vector<Sample>> store("things", temp.path());
    for (const char* damaged : {"", "[{\"data\":\"AA==\",\"when\":1}", "{\"data\":\"AA==\",\"when\":1}",
                                "[{\"data\":\"not base64!\",\"when\":1}]", "[{\"data\":\"AA==\"}]", "[3]"}) {
        writeText(store.fileURL(), damaged);
        EXPECT_FALSE(store.load().has_value()) << damaged;
        ASSERT_TRUE(store.save({Sample{Bytes{1}, Date{1}, std::nullopt}}));
        EXPECT_EQ(store.load()->size(), 1u);
    }
}

TEST(FileStoreTest, SaveThatCannotWriteReportsFalse) {
    TempFolder temp;
    writeText(temp.path() / "plain", "x");
    FileStore<Json> store("things", temp.path() / "plain");
    EXPECT_FALSE(store.save(Json::object()));
    EXPECT_EQ(fileText(temp.path() / "plain"), "x");
}

TEST(FileStoreTest, DamagedContentIsKeptAsideBeforeTheFirstSaveAndTheLineNamesBothFiles) {
    TempFolder temp;
    FileStore<std::vector<Sample>> store("things", temp.path());
    const std::string whole = R"([{"data":"AP8Q","when":12.5},{"data":"","when":-3.0,"note":"hi"}])";
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("\x7f\x45garbage\x00"),
                                       std::string(R"({"data":"AA==","when":1})")}) {
        writeText(store.fileURL(), damaged);
        testing::HeardStoreNotices notices;
        EXPECT_FALSE(store.load().has_value());
        ASSERT_TRUE(store.damage().has_value());
        EXPECT_FALSE(store.damage()->keptAs.has_value());
        EXPECT_EQ(fileText(store.fileURL()), damaged) << "a read alone moves nothing";

        ASSERT_TRUE(store.save({Sample{Bytes{1}, Date{1}, std::nullopt}}));
        const auto kept = testing::keptAsideFiles(temp.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fileText(kept[0]), damaged);
        EXPECT_EQ(notices.lines(), std::vector<std::string>{store.fileURL().string() + " could not be read: " +
                                                            store.damage()->reason + "; it was kept as " +
                                                            kept[0].string()});
        EXPECT_EQ(store.load()->size(), 1u);
        EXPECT_FALSE(store.damage().has_value());
        std::filesystem::remove(kept[0]);
    }
}

TEST(FileStoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    TempFolder temp;
    FileStore<std::vector<Sample>> store("things", temp.path());
    struct Case {
        const char* name;
        std::function<void()> make;
        bool needsAnOrdinaryUser;
    };
    const std::vector<Case> cases{
        {"a folder in its place", [&] { std::filesystem::create_directories(store.fileURL() / "inside"); }, false},
        {"mode 000",
         [&] {
             writeText(store.fileURL(), R"([{"data":"AA==","when":1}])");
             ::chmod(store.fileURL().c_str(), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needsAnOrdinaryUser && ::geteuid() == 0) {
            std::cout << "skipped \"" << c.name << "\": root reads a file of mode 000\n";
            continue;
        }
        c.make();
        testing::HeardStoreNotices notices;
        EXPECT_FALSE(store.load().has_value()) << c.name;
        ASSERT_TRUE(store.damage() && store.damage()->unreadable) << c.name;
        EXPECT_FALSE(store.save({})) << c.name;
        EXPECT_TRUE(testing::keptAsideFiles(temp.path()).empty()) << c.name;
        EXPECT_EQ(notices.lines(), std::vector<std::string>{"could not save " + store.fileURL().string() +
                                                            ": it could not be read (" + store.damage()->reason +
                                                            ") and is not written over"})
            << c.name;
        std::filesystem::remove_all(store.fileURL());
    }
}

} // namespace
} // namespace quillmoor
