#include "platform/crypto/P256Key.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmoor {
namespace {

using Verdict = TrustStore::Verdict;

const std::string keyA(64, 'a');
const std::string keyB(64, 'b');

class TrustStoreTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    UserDefaults defaults{temp.path() / "config" / "defaults.json"};
    TrustStore store{defaults};
};

TEST_F(TrustStoreTest, PinsOnFirstUseThenMatchesOrReportsMismatch) {
    EXPECT_EQ(store.evaluate(keyA, "studio.local"), Verdict::pinned(keyA));
    EXPECT_EQ(store.pin("studio.local"), keyA);
    EXPECT_EQ(store.evaluate(keyA, "studio.local"), Verdict::matched());
    EXPECT_EQ(store.evaluate(keyB, "studio.local"), Verdict::mismatch(keyA, keyB));
    EXPECT_EQ(store.pin("studio.local"), keyA);

    // The same host under another name is another pin.
    EXPECT_EQ(store.evaluate(keyB, "192.168.1.20"), Verdict::pinned(keyB));
    EXPECT_EQ(defaults.value(TrustStore::storageKey),
              (UserDefaults::Value{{"192.168.1.20", keyB}, {"studio.local", keyA}}));

    // Pins live in the defaults file, not in the store object.
    UserDefaults reopened(defaults.file());
    TrustStore again(reopened);
    EXPECT_EQ(again.evaluate(keyA, "studio.local"), Verdict::matched());
}

TEST_F(TrustStoreTest, ConcurrentFirstContactsKeepEveryPin) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] { store.evaluate(keyA, "host" + std::to_string(t)); });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(store.pin("host" + std::to_string(t)), keyA) << t;
}

TEST_F(TrustStoreTest, ForgetTrustAndForgetEverything) {
    store.evaluate(keyA, "studio.local");
    store.evaluate(keyA, "other");
    store.forget("studio.local");
    EXPECT_FALSE(store.pin("studio.local").has_value());
    EXPECT_EQ(store.evaluate(keyB, "studio.local"), Verdict::pinned(keyB));
    store.trust(keyA, "studio.local");
    EXPECT_EQ(store.evaluate(keyA, "studio.local"), Verdict::matched());
    store.forget("never-pinned");
    EXPECT_EQ(store.pin("other"), keyA);

    store.forgetEverything();
    EXPECT_FALSE(defaults.value(TrustStore::storageKey).has_value());
    EXPECT_FALSE(store.pin("other").has_value());
}

TEST_F(TrustStoreTest, StoredValueOfAnotherShapeReadsAsNoPinsAndIsOverwritten) {
    for (const UserDefaults::Value& odd :
         {UserDefaults::Value("text"), UserDefaults::Value::array({1, 2}), UserDefaults::Value{{"studio.local", 5}}}) {
        defaults.set(TrustStore::storageKey, odd);
        EXPECT_FALSE(store.pin("studio.local").has_value()) << odd.dump();
        EXPECT_EQ(store.evaluate(keyA, "studio.local"), Verdict::pinned(keyA)) << odd.dump();
        EXPECT_EQ(defaults.value(TrustStore::storageKey), (UserDefaults::Value{{"studio.local", keyA}}));
    }
}

TEST_F(TrustStoreTest, FingerprintOfAPresentedChainIsTheHostsOwn) {
    const auto host = HostIdentity::loadOrCreate(HostIdentity::label, temp.path() / "host");
    const std::string expected = HostIdentity::fingerprint(host.identity);
    const std::vector<Bytes> chain{host.identity.certificateDer(), bytesOf("anything after the leaf")};
    EXPECT_EQ(TrustStore::fingerprint(chain), expected);
    EXPECT_FALSE(TrustStore::fingerprint({}).has_value());
    EXPECT_FALSE(TrustStore::fingerprint({bytesOf("not a certificate")}).has_value());

    EXPECT_EQ(store.evaluate(chain, "studio.local"), Verdict::pinned(expected));
    EXPECT_EQ(store.evaluate(chain, "studio.local"), Verdict::matched());
    const auto other = HostIdentity::makeCertificate(P256Key::generate(), HostIdentity::label, 1,
                                                     std::chrono::system_clock::now());
    const auto verdict = store.evaluate(std::vector<Bytes>{other}, "studio.local");
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->kind, Verdict::Kind::mismatch);
    EXPECT_EQ(verdict->expected, expected);
    EXPECT_FALSE(store.evaluate(std::vector<Bytes>{}, "studio.local").has_value());
}

} // namespace
} // namespace quillmoor
