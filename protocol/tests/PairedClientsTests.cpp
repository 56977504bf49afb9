#include "platform/runtime/ManualClock.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::fileMode;
using testing::fileText;

class PairedClientsTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::filesystem::path folder = temp.path() / "Quillmoor";
    PairedClients store{"paired-clients", folder, clock};
};

TEST_F(PairedClientsTest, WindowOpensNormalisedAndExpires) {
    EXPECT_FALSE(store.activePairingCode().has_value());
    EXPECT_EQ(store.beginPairing("abcd-efgh-jkmn"), "ABCDEFGHJKMN");
    EXPECT_EQ(store.activePairingCode(), "ABCDEFGHJKMN");
    EXPECT_EQ(store.pairingSecondsRemaining(), 180);
    clock->advance(179s + 500ms);
    EXPECT_EQ(store.pairingSecondsRemaining(), 1); // half a second rounds up
    clock->advance(100ms);
    EXPECT_EQ(store.pairingSecondsRemaining(), 0);
    EXPECT_EQ(store.activePairingCode(), "ABCDEFGHJKMN");
    clock->advance(400ms);
    EXPECT_FALSE(store.activePairingCode().has_value());
    EXPECT_FALSE(store.pairingSecondsRemaining().has_value());
    // A new window restarts the 180 seconds.
    store.beginPairing("zzzz");
    EXPECT_EQ(store.pairingSecondsRemaining(), 180);
    store.endPairing();
    EXPECT_FALSE(store.activePairingCode().has_value());
}

TEST_F(PairedClientsTest, LockoutScheduleDoublesUpToThirtySeconds) {
    const std::vector<std::chrono::seconds> schedule{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        store.recordFailure();
        EXPECT_EQ(store.failures(), static_cast<int>(i + 1));
        EXPECT_EQ(store.lockedUntil(), clock->now() + schedule[i]) << "failure " << i + 1;
    }
    EXPECT_TRUE(store.isLockedOut());
    clock->advance(30s - 1ms);
    EXPECT_TRUE(store.isLockedOut());
    clock->advance(1ms);
    EXPECT_FALSE(store.isLockedOut());

    store.recordFailure();
    store.endPairing();
    EXPECT_TRUE(store.isLockedOut());
    store.beginPairing("ABCDEFGHJKMN");
    EXPECT_FALSE(store.isLockedOut());
    EXPECT_EQ(store.failures(), 0);
    store.recordFailure();
    store.recordSuccess();
    EXPECT_FALSE(store.isLockedOut());
    EXPECT_EQ(store.failures(), 0);
}

TEST_F(PairedClientsTest, IssueStoresClosesTheWindowAndSurvivesARestart) {
    EXPECT_TRUE(store.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    store.beginPairing("ABCDEFGHJKMN");
    const auto first = store.issue("iPad");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id.size(), 16u);
    EXPECT_EQ(first->key.size(), 32u);
    EXPECT_EQ(first->name, "iPad");
    EXPECT_FALSE(first->lastSeen.has_value());
    EXPECT_FALSE(store.activePairingCode().has_value());
    const auto second = store.issue("Mac");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(store.fileURL()), 0600u);
    EXPECT_EQ(fileText(store.fileURL()).find("lastSeen"), std::string::npos);

    PairedClients restarted("paired-clients", folder, clock);
    EXPECT_EQ(restarted.clients(), (std::vector<PairedClient>{*first, *second}));
    EXPECT_EQ(restarted.client(second->id), second);
    EXPECT_FALSE(restarted.client(Bytes(16, 0)).has_value());
}

TEST_F(PairedClientsTest, FailedSaveRefusesTheIssueAndKeepsTheWindowOpen) {
    std::filesystem::create_directories(folder / "paired-clients.json" / "blocked");
    store.beginPairing("ABCDEFGHJKMN");
    EXPECT_FALSE(store.issue("iPad").has_value());
    EXPECT_EQ(store.activePairingCode(), "ABCDEFGHJKMN");
    std::filesystem::remove_all(folder / "paired-clients.json");
    EXPECT_TRUE(store.issue("iPad").has_value());
}

TEST_F(PairedClientsTest, NoteSeenAndRevoke) {
    const auto client = store.issue("iPad");
    ASSERT_TRUE(client.has_value());
    const std::string before = fileText(store.fileURL());
    store.noteSeen(Bytes(16, 0xEE));
    EXPECT_EQ(fileText(store.fileURL()), before);
    store.noteSeen(client->id);
    EXPECT_TRUE(store.client(client->id)->lastSeen.has_value());

    const std::string seen = fileText(store.fileURL());
    EXPECT_FALSE(store.revoke("ffffffff").has_value());
    EXPECT_EQ(fileText(store.fileURL()), seen);
    std::string upper = client->shortID();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto removed = store.revoke(upper);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->id, client->id);
    EXPECT_TRUE(store.isEmpty());

    store.issue("Mac");
    store.revokeAll();
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST_F(PairedClientsTest, ConcurrentChangesAreNeverLost) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                const auto client = store.issue("device " + std::to_string(t));
                if (client) store.noteSeen(client->id);
            }
        });
    for (auto& thread : threads) thread.join();
    const auto clients = store.clients();
    EXPECT_EQ(clients.size(), 30u);
    for (const auto& client : clients) EXPECT_TRUE(client.lastSeen.has_value());
}

TEST_F(PairedClientsTest, DamagedFileReadsAsNoClients) {
    std::filesystem::create_directories(folder);
    testing::writeText(store.fileURL(), R"([{"id":"AQ==","name":"x"}])");
    EXPECT_TRUE(store.isEmpty());
    ASSERT_TRUE(store.issue("iPad").has_value());
    EXPECT_EQ(store.clients().size(), 1u);
}

// Every earlier pairing outlives a file that no longer loads: it is kept aside before the next pairing is written,
// and start says so instead of that no device is paired.
TEST_F(PairedClientsTest, ADamagedFileIsKeptAsideAndNamedBeforeAPairingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        /// Why it did not load, in the line's words.
        const char* reason;
    };
    const std::vector<Case> cases{
        {"truncated", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); },
         "it ends in the middle of its JSON"},
        {"garbage", [](const std::filesystem::path& f) { testing::writeText(f, "\x01\x02 not json"); },
         "it is not valid JSON at line 1, column 1"},
        {"another shape", [](const std::filesystem::path& f) { testing::writeText(f, R"({"id":"AQ=="})"); },
         "Expected to decode an array but found an object instead."},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(store.issue("iPad") && store.issue("Mac")) << c.name;
        c.damage(store.fileURL());
        const std::string damaged = fileText(store.fileURL());
        testing::HeardStoreNotices notices;

        EXPECT_TRUE(store.isEmpty()) << c.name;
        const auto notice = store.damageNotice();
        const auto kept = testing::keptAsideFiles(folder);
        ASSERT_EQ(kept.size(), 1u) << c.name;
        EXPECT_EQ(fileText(kept[0]), damaged) << c.name;
        ASSERT_TRUE(notice.has_value()) << c.name;
        const std::string prefix =
            "paired devices could not be read from " + store.fileURL().string() + ": " + c.reason + "; ";
        EXPECT_EQ(notice->rfind(prefix, 0), 0u) << *notice;
        EXPECT_TRUE(notice->ends_with("; it was kept as " + kept[0].string())) << *notice;
        EXPECT_EQ(notices.lines(), std::vector<std::string>{}) << "the notice is the one line about the file";

        ASSERT_TRUE(store.issue("Phone").has_value()) << c.name;
        EXPECT_EQ(store.clients().size(), 1u) << c.name;
        EXPECT_EQ(testing::keptAsideFiles(folder), kept) << c.name;
        EXPECT_FALSE(store.damageNotice().has_value()) << c.name;
    }
}

TEST_F(PairedClientsTest, AFileThatCannotBeReadIsNeverWrittenOverAndIsSaidToBeLeftInPlace) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::function<void(const std::filesystem::path&)> undo;
        const char* reason;
        bool needsAnOrdinaryUser;
    };
    const std::vector<Case> cases{
        {"a folder in its place",
         [](const std::filesystem::path& f) {
             std::filesystem::rename(f, f.string() + ".whole");
             std::filesystem::create_directories(f / "inside");
         },
         [](const std::filesystem::path& f) {
             std::filesystem::remove_all(f);
             std::filesystem::rename(f.string() + ".whole", f);
         },
         "Is a directory", false},
        {"mode 000", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0); },
         [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0600); }, "Permission denied", true},
    };
    for (const Case& c : cases) {
        if (c.needsAnOrdinaryUser && ::geteuid() == 0) {
            std::cout << "skipped \"" << c.name << "\": root reads a file of mode 000\n";
            continue;
        }
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(store.issue("iPad").has_value());
        const std::string before = fileText(store.fileURL());
        c.make(store.fileURL());
        testing::HeardStoreNotices notices;
        EXPECT_EQ(store.damageNotice(), "paired devices could not be read from " + store.fileURL().string() + ": " +
                                            c.reason + "; it was left in place");
        store.beginPairing("ABCDEFGHJKMN");
        EXPECT_FALSE(store.issue("Mac").has_value());
        EXPECT_EQ(notices.lines(), std::vector<std::string>{"could not save " + store.fileURL().string() +
                                                            ": it could not be read (" + c.reason +
                                                            ") and is not written over"});
        c.undo(store.fileURL());
        EXPECT_EQ(fileText(store.fileURL()), before);
        EXPECT_TRUE(testing::keptAsideFiles(folder).empty());
    }
}

TEST(PairedClientTest, ShortIDAndDisplayName) {
    PairedClient client{Bytes{0xAB, 0x01, 0xFF, 0x10, 0x99}, "evil\nrejected x: forged\x1b[31m\xc2\x85", {}, {}, {}};
    EXPECT_EQ(client.shortID(), "ab01ff10");
    EXPECT_EQ(PairedClient::shortID(Bytes{0x0A}), "0a");
    EXPECT_EQ(client.displayName(), "evil\xEF\xBF\xBDrejected x: forged\xEF\xBF\xBD[31m\xEF\xBF\xBD");
    client.name = "Ann’s iPad — ünïcode";
    EXPECT_EQ(client.displayName(), client.name);
}

TEST(ClientCredentialsTest, OneCredentialPerHostSurvivingRestart) {
    testing::TempFolder temp;
    const auto folder = temp.path() / "Quillmoor";
    const StoredCredential studio{Bytes(16, 1), Bytes(32, 2), std::string(64, 'a')};
    const StoredCredential laptop{Bytes(16, 3), Bytes(32, 4), std::string(64, 'b')};
    {
        ClientCredentials credentials("client-credentials", folder);
        EXPECT_FALSE(credentials.credential("studio").has_value());
        EXPECT_FALSE(std::filesystem::exists(folder));
        credentials.save(studio, "studio");
        credentials.save(laptop, "laptop");
    }
    ClientCredentials credentials("client-credentials", folder);
    EXPECT_EQ(credentials.credential("studio"), studio);
    EXPECT_EQ(credentials.pairedHosts(), (std::vector<std::string>{"laptop", "studio"}));
    credentials.save(laptop, "studio");
    EXPECT_EQ(credentials.credential("studio"), laptop);

    credentials.forget("nobody");
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(credentials.fileURL()), 0600u);
    credentials.forget("laptop");
    EXPECT_EQ(credentials.pairedHosts(), std::vector<std::string>{"studio"});
    credentials.forgetEverything();
    EXPECT_FALSE(std::filesystem::exists(credentials.fileURL()));
    EXPECT_TRUE(credentials.pairedHosts().empty());
}

TEST(ClientCredentialsTest, ForgetWithoutAFileStillWritesOne) {
    testing::TempFolder temp;
    ClientCredentials credentials("client-credentials", temp.path() / "Quillmoor");
    credentials.forget("nobody");
    EXPECT_EQ(fileText(credentials.fileURL()), "{}");
    EXPECT_EQ(fileMode(credentials.fileURL()), 0600u);
}

} // namespace
} // namespace quillmoor
