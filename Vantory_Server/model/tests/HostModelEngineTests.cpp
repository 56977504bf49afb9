// The host model with real engines on loopback ports: starting, failing to start, restarting on a settings
// change, switching off, pairing codes and their expiry, and the late news of an engine already stopped.

#include "Vantory_Server/model/tests/ModelFixture.hpp"

#include "Vantory_Server/engine/HostSettings.hpp"
#include "core/terminal/TerminalService.hpp"

#include <QSignalSpy>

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

} // namespace
} // namespace quillmoor::testing
