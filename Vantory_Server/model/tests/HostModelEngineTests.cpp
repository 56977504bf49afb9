// The host model with real engines on loopback ports: starting, failing to start, restarting on a settings
// change, switching off, pairing codes and their expiry, and the late news of an engine already stopped.

#include "Vantory_Server/model/tests/ModelFixture.hpp"

#include "Vantory_Server/engine/HostSettings.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "testing/HeardStoreNotices.hpp"

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

using HostModelEngineTest = ModelFixture;

TEST_F(HostModelEngineTest, ATakenPortFailsTheStartWithItsSentence) {
    UdpSocket taken(port);
    ASSERT_TRUE(taken.bound());
    HostModel& model = start();

    const std::string sentence = "Port " + std::to_string(port) +
                                 " is already in use by another app. Quit it, or pick another port in Settings.";
    EXPECT_EQ(model.status(), HostStatus::failed(sentence));
    EXPECT_EQ(model.engine(), nullptr);
    EXPECT_TRUE(model.isEnabled());
    ASSERT_TRUE(processUntil([&] { return !model.log().empty(); }));
    EXPECT_EQ(model.log().back().text, "could not start: " + sentence);
}

TEST_F(HostModelEngineTest, ASettingsChangeSavesAndRestartsButAnEqualOneDoesNothing) {
    HostModel& model = start();
    const auto first = model.engine();
    ASSERT_TRUE(first);
    QSignalSpy engine(&model, &HostModel::engineChanged);
    std::filesystem::remove(defaults.file());

    model.setConfiguration(HostConfiguration(model.configuration()));
    EXPECT_EQ(engine.count(), 0);
    EXPECT_EQ(model.engine(), first);
    EXPECT_FALSE(std::filesystem::exists(defaults.file()));

    HostConfiguration changed = model.configuration();
    changed.fps = 30;
    model.setConfiguration(changed);
    EXPECT_EQ(engine.count(), 2) << "stopped, then started again";
    ASSERT_TRUE(model.engine());
    EXPECT_NE(model.engine(), first);
    EXPECT_EQ(model.engine()->configuration(), changed);
    EXPECT_EQ(model.status(), HostStatus::running());
    EXPECT_EQ(loadHostConfiguration(defaults), changed);
}

TEST_F(HostModelEngineTest, SwitchingOffClosesShellsAndClearsTheServedStateButKeepsTheFingerprint) {
    HostModel& model = start();
    const auto fingerprint = model.fingerprint();
    ASSERT_TRUE(fingerprint);
    model.newPairingCode();
    ASSERT_TRUE(model.pairingCode());

    model.setIsEnabled(false);

    EXPECT_EQ(model.status(), HostStatus::stopped());
    EXPECT_EQ(model.engine(), nullptr);
    EXPECT_EQ(model.pairingCode(), std::nullopt);
    EXPECT_EQ(model.pairingExpires(), std::nullopt);
    EXPECT_EQ(model.fingerprint(), fingerprint);
    EXPECT_EQ(model.terminals()->count(), 0u);
    EXPECT_EQ(defaults.boolean("serverEnabled"), false);
    ASSERT_TRUE(processUntil([&] { return logHas(model, "stopped"); }));
    EXPECT_EQ(model.status(), HostStatus::stopped());
}

TEST_F(HostModelEngineTest, ANewPairingCodeSwitchesTheServerOnAndIsWithdrawnSoonAfterItExpires) {
    defaults.set("serverEnabled", false);
    interfaces->setAddresses({ScriptedInterfaces::ipv4("en0", "10.0.0.5")});
    HostModel& model = start();
    ASSERT_TRUE(processUntil([&] { return !model.addresses().empty(); }));
    EXPECT_EQ(model.pairingURL(), std::nullopt);
    QSignalSpy code(&model, &HostModel::pairingCodeChanged);

    model.newPairingCode();

    EXPECT_TRUE(model.isEnabled());
    EXPECT_EQ(defaults.boolean("serverEnabled"), true);
    ASSERT_TRUE(model.pairingCode());
    EXPECT_EQ(model.pairingCode(), pairedClients->activePairingCode());
    EXPECT_EQ(model.pairingExpires(), Date::fromSystem(clock->wallNow() + 180s));
    EXPECT_EQ(model.pairingURL(), "quillmoor://pair?name=Anna%E2%80%99s%20Mac&host=10.0.0.5&port=" +
                                      std::to_string(port) + "&code=" + *model.pairingCode() +
                                      "&fp=" + *model.fingerprint());
    ASSERT_TRUE(processUntil([&] { return logHas(model, "pairing window open for 3 minutes"); }));

    advance(178s);
    EXPECT_TRUE(model.pairingCode()) << "withdrawn before it expired";
    advance(2s);
    advance(2s);
    ASSERT_TRUE(processUntil([&] { return !model.pairingCode(); }));
    EXPECT_EQ(model.pairingExpires(), std::nullopt);
    EXPECT_EQ(code.count(), 2);
}

TEST_F(HostModelEngineTest, AStoppedEnginesLateNewsChangesNothing) {
    defaults.set("serverEnabled", false);
    HostModel& model = start();

    // Both in one turn of the main thread: the engine's "listening" is still on its way when it is stopped.
    model.setIsEnabled(true);
    model.setIsEnabled(false);

    ASSERT_TRUE(processUntil([&] { return logHas(model, "stopped"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.status(), HostStatus::stopped());
    EXPECT_EQ(model.engine(), nullptr);
}

// What the activity log says at start of the stored files that did not load: one line for each file, with that
// file's own reason, and where the file is now.
struct StoreLine {
    /// The file the line is about, in the support folder.
    const char* file;
    /// How the line begins; "{file}" stands for the file's path.
    const char* opening;
    /// Whether the file was moved aside ("it was kept as" its new name) or "left in place".
    bool keptAside;
};

struct DamagedStores {
    const char* name;
    std::function<void(const std::filesystem::path& support)> damage;
    std::vector<StoreLine> lines;
    bool needsAnOrdinaryUser = false;
};

void replaceWithFolder(const std::filesystem::path& file) { std::filesystem::create_directories(file / "inside"); }

const DamagedStores damagedStores[] = {
    {"PairedDevicesTruncated",
     [](const auto& support) { writeText(support / "paired-clients.json", "[{\"trunc"); },
     {{"paired-clients.json", "paired devices could not be read from {file}: it ends in the middle of its JSON",
       true}}},
    {"AgentsNotJson", [](const auto& support) { writeText(support / "agents.json", "{ not json"); },
     {{"agents.json", "agents could not be read from {file}: it is not valid JSON at line 1, column 4", true}}},
    {"KeyDamagedBesideItsCertificate",
     [](const auto& support) {
         HostIdentity::loadOrCreate(HostIdentity::label, support);
         writeText(support / HostIdentity::keyFileName, "damaged");
     },
     {{"host-identity.key", "{file} could not be used: not a P-256 private key", true},
      {"host-identity.crt", "{file} could not be used: its key could not be used", true}}},
    {"CertificateDamagedBesideItsKey",
     [](const auto& support) {
         HostIdentity::loadOrCreate(HostIdentity::label, support);
         writeText(support / HostIdentity::certificateFileName, "damaged");
     },
     {{"host-identity.key", "{file} could not be used: its certificate could not be used", true},
      {"host-identity.crt", "{file} could not be used: not a certificate", true}}},
    {"PairedDevicesAFolder", [](const auto& support) { replaceWithFolder(support / "paired-clients.json"); },
     {{"paired-clients.json", "paired devices could not be read from {file}: Is a directory", false}}},
    {"AgentsAFolder", [](const auto& support) { replaceWithFolder(support / "agents.json"); },
     {{"agents.json", "agents could not be read from {file}: Is a directory", false}}},
    {"PairedDevicesMode000",
     [](const auto& support) {
         writeText(support / "paired-clients.json", "[]");
         ::chmod((support / "paired-clients.json").c_str(), 0);
     },
     {{"paired-clients.json", "paired devices could not be read from {file}: Permission denied", false}},
     true},
};

class HostModelStoreLinesTest : public ModelFixture, public ::testing::WithParamInterface<DamagedStores> {};

TEST_P(HostModelStoreLinesTest, EachFileIsOneLineWithItsOwnReason) {
    const DamagedStores& c = GetParam();
    if (c.needsAnOrdinaryUser && ::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    const std::filesystem::path support = folder.path() / "support";
    std::filesystem::create_directories(support);
    c.damage(support);
    HostModel& model = start();
    const std::string listening = "listening on port " + std::to_string(port) + " over QUIC";
    ASSERT_TRUE(processUntil([&] { return logHas(model, listening); }));
    // Whatever was on its way to the log when the engine said it is there once this has run.
    bool flushed = false;
    QMetaObject::invokeMethod(qApp, [&] { flushed = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processUntil([&] { return flushed; }));

    const auto kept = keptAsideFiles(support);
    for (const StoreLine& expected : c.lines) {
        SCOPED_TRACE(expected.file);
        const std::string file = (support / expected.file).string();
        std::vector<std::string> about;
        for (const LogLine& line : model.log())
            if (line.text.find(file) != std::string::npos) about.push_back(line.text);
        ASSERT_EQ(about.size(), 1u) << ::testing::PrintToString(about);
        std::string opening = expected.opening;
        opening.replace(opening.find("{file}"), 6, file);
        EXPECT_EQ(about[0].rfind(opening, 0), 0u) << about[0];
        std::string ending = "; it was left in place";
        if (expected.keptAside) {
            const auto aside = std::find_if(kept.begin(), kept.end(), [&](const auto& path) {
                return path.string().rfind(file + ".damaged-", 0) == 0;
            });
            ASSERT_NE(aside, kept.end());
            ending = "; it was kept as " + aside->string();
        }
        EXPECT_TRUE(about[0].ends_with(ending)) << about[0];
    }
}

INSTANTIATE_TEST_SUITE_P(DamagedStores, HostModelStoreLinesTest, ::testing::ValuesIn(damagedStores),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor::testing
