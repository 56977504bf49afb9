#include "protocol/pairing/FileStore.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/wire/Base64.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quillmoor
