// The host model's own state and actions on private stores: start-up readings of its keys, the equal-value
// rule, the activity log, the housekeeping on a manual clock, agents, devices and the login item.

#include "Vantory_Server/model/tests/ModelFixture.hpp"

#include "Vantory_Server/engine/HostSettings.hpp"
#include "Vantory_Server/model/PairingURL.hpp"
#include "Vantory_Server/tests/support/AgentClient.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/pairing/HostIdentity.hpp"

#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;
using Json = UserDefaults::Value;

bool socketAccepts(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

using HostModelTest = ModelFixture;

TEST_F(HostModelTest, FirstLaunchWithEmptySettings) {
    HostModel& model = start();

    EXPECT_TRUE(model.isEnabled());
    EXPECT_FALSE(model.agentsEnabled());
    EXPECT_TRUE(model.agentsOwnDisplay());
    EXPECT_EQ(model.pairingAddress(), std::nullopt);
    EXPECT_TRUE(model.platforms().empty());
    EXPECT_EQ(model.configuration().port, port);
    EXPECT_EQ(model.status(), HostStatus::running());
    ASSERT_TRUE(model.engine());
    ASSERT_TRUE(model.fingerprint());
    EXPECT_EQ(model.fingerprint()->size(), 64u);
    EXPECT_EQ(model.fingerprint()->find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(processUntil([&] { return model.log().size() >= 3; }));
    EXPECT_EQ(model.log()[0].text, "host key " + HostIdentity::shortForm(*model.fingerprint()));
    EXPECT_EQ(model.log()[1].text, "listening on port " + std::to_string(port) + " over QUIC");
    EXPECT_EQ(model.hostName(), "desk.local");
    EXPECT_EQ(model.permissions(), (HostModel::Permissions{{Permission::screenRecording, true},
                                                          {Permission::accessibility, true},
                                                          {Permission::fullDiskAccess, false}}));
    EXPECT_TRUE(model.housekeeping());

    // The agent socket listens from start-up, agents allowed or not, and only its owner may connect.
    const auto socket = folder.path() / "agent.sock";
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(socketAccepts(socket));
}

TEST_F(HostModelTest, ReadsItsOwnKeysStrictlyOrLenientlyAsEachWants) {
    struct Case {
        const char* name;
        Json stored;
        bool isEnabled, agentsEnabled, agentsOwnDisplay;
        HostModel::Platforms platforms;
    };
    const Json ios{{"0a1b2c3d", "iOS"}};
    const std::vector<Case> cases{
        {"stored false", {{"serverEnabled", false}, {"agentsEnabled", false}, {"agentsOwnDisplay", false}},
         false, false, false, {}},
        {"text server switch reads as absent", {{"serverEnabled", "no"}, {"agentsOwnDisplay", "no"}},
         true, false, true, {}},
        {"agents allowed by a word", {{"agentsEnabled", "YES"}}, true, true, true, {}},
        {"agents allowed by a number", {{"agentsEnabled", 1}}, true, true, true, {}},
        {"agents allowed by a signed count", {{"agentsEnabled", " -007"}}, true, true, true, {}},
        {"agents not allowed by zero text", {{"agentsEnabled", "0"}}, true, false, true, {}},
        {"agents not allowed by no", {{"agentsEnabled", "no"}}, true, false, true, {}},
        {"platforms read", {{"clientPlatforms", ios}}, true, false, true, {{"0a1b2c3d", "iOS"}}},
        {"platforms with one number ignored whole",
         {{"clientPlatforms", {{"0a1b2c3d", "iOS"}, {"11223344", 7}}}}, true, false, true, {}},
        {"platforms not a dictionary", {{"clientPlatforms", "iOS"}}, true, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(defaults.file());
        defaults.set("host.port", port);
        for (const auto& [key, value] : c.stored.items()) defaults.set(key, value);
        const auto model = another();
        EXPECT_EQ(model->isEnabled(), c.isEnabled);
        EXPECT_EQ(model->agentsEnabled(), c.agentsEnabled);
        EXPECT_EQ(model->agentsOwnDisplay(), c.agentsOwnDisplay);
        EXPECT_EQ(model->platforms(), c.platforms);
    }
}

TEST_F(HostModelTest, AssigningAnEqualValueNotifiesAndStoresNothing) {
    HostModel& model = start();
    std::filesystem::remove(defaults.file());
    QSignalSpy enabled(&model, &HostModel::isEnabledChanged);
    QSignalSpy agents(&model, &HostModel::agentsEnabledChanged);
    QSignalSpy ownDisplay(&model, &HostModel::agentsOwnDisplayChanged);
    QSignalSpy configuration(&model, &HostModel::configurationChanged);
    QSignalSpy login(&model, &HostModel::openAtLoginChanged);

    model.setIsEnabled(true);
    model.setAgentsEnabled(false);
    model.setAgentsOwnDisplay(true);
    model.setConfiguration(HostConfiguration(model.configuration()));
    model.setOpenAtLogin(false);

    for (const QSignalSpy* spy : {&enabled, &agents, &ownDisplay, &configuration, &login}) EXPECT_EQ(spy->count(), 0);
    EXPECT_FALSE(std::filesystem::exists(defaults.file())) << "an equal assignment saved something";
}

TEST_F(HostModelTest, ChangedSettingsAreSavedAndSignalledOnce) {
    HostModel& model = start();
    QSignalSpy agents(&model, &HostModel::agentsEnabledChanged);
    QSignalSpy ownDisplay(&model, &HostModel::agentsOwnDisplayChanged);
    QSignalSpy configuration(&model, &HostModel::configurationChanged);

    model.setAgentsEnabled(true);
    model.setAgentsOwnDisplay(false);
    HostConfiguration changed = model.configuration();
    changed.port = UdpSocket::freePort();
    changed.allowTerminal = true;
    model.setConfiguration(changed);

    EXPECT_EQ(agents.count(), 1);
    EXPECT_EQ(ownDisplay.count(), 1);
    EXPECT_EQ(configuration.count(), 1);
    EXPECT_EQ(defaults.boolean("agentsEnabled"), true);
    EXPECT_EQ(defaults.boolean("agentsOwnDisplay"), false);
    EXPECT_EQ(loadHostConfiguration(defaults), changed);
    const auto reloaded = another();
    EXPECT_EQ(reloaded->configuration(), changed);
    EXPECT_TRUE(reloaded->agentsEnabled());
    EXPECT_FALSE(reloaded->agentsOwnDisplay());
}

bool logged(const HostModel& model, const std::string& text) {
    return std::any_of(model.log().begin(), model.log().end(), [&](const LogLine& line) { return line.text == text; });
}

// A settings file that cannot be written loses no change: it applies (the engine restarts with it), stays for
// the session, is said in the log and to the windows, and is written with the first change that can be.
TEST_F(HostModelTest, SettingsThatCannotBeSavedApplyStayForTheSessionAndAreSaid) {
    const auto file = folder.path() / "defaults.json";
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string reason;
        bool stopsTheSuperuser;
    };
    const std::vector<Case> cases = {
        // A folder in the file's place stops anyone, the superuser too.
        {"a folder where the file should be",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         "cannot write " + file.string() + ": Is a directory", true},
        {"a read-only settings folder",
         [&] { ::chmod(folder.path().c_str(), 0500); },
         "cannot write " + file.string() + ": Permission denied", false},
    };
    HostModel& model = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.stopsTheSuperuser && ::geteuid() == 0) continue;
        c.breakIt();
        QSignalSpy unsaved(&model, &HostModel::unsavedSettingsChanged);
        const auto engineBefore = model.engine();

        HostConfiguration changed = model.configuration();
        changed.fps = changed.fps == 30 ? 120 : 30;
        model.setConfiguration(changed);
        model.setAgentsEnabled(!model.agentsEnabled());

        EXPECT_EQ(model.configuration(), changed);
        EXPECT_NE(model.engine(), engineBefore) << "the engine did not restart with the change";
        EXPECT_EQ(model.unsavedSettings(), c.reason);
        EXPECT_EQ(unsaved.count(), 1);
        EXPECT_TRUE(logged(model, "could not save the settings: " + c.reason));
        // One line for each change, however many keys it writes; what the store says as it meets the trouble is
        // heard before the main queue runs dry.
        bool drained = false;
        const auto main = QtMainExecutor::make(clock);
        main->post([&] { drained = true; });
        ASSERT_TRUE(processUntil([&] { return drained; }));
        const auto saying = [](const LogLine& line) { return line.text.rfind("could not save", 0) == 0; };
        EXPECT_EQ(std::count_if(model.log().begin(), model.log().end(), saying), 2);
        // The rest of the session reads the settings as they were changed.
        EXPECT_EQ(loadHostConfiguration(defaults), changed);
        EXPECT_EQ(defaults.boolean("agentsEnabled"), model.agentsEnabled());

        // Once the file can be written, the next change writes every one of them.
        ::chmod(folder.path().c_str(), 0700);
        if (std::filesystem::is_directory(file)) std::filesystem::remove(file);
        model.setAgentsOwnDisplay(!model.agentsOwnDisplay());
        EXPECT_EQ(model.unsavedSettings(), std::nullopt);
        UserDefaults fromFile(file);
        EXPECT_EQ(loadHostConfiguration(fromFile), changed);
        EXPECT_EQ(fromFile.boolean("agentsEnabled"), model.agentsEnabled());
        EXPECT_EQ(fromFile.boolean("agentsOwnDisplay"), model.agentsOwnDisplay());
    }
}

TEST_F(HostModelTest, SwitchingTheServerOffIsRememberedAndClearsTheServedState) {
    HostModel& model = start();
    QSignalSpy enabled(&model, &HostModel::isEnabledChanged);
    QSignalSpy engine(&model, &HostModel::engineChanged);

    model.setIsEnabled(false);

    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(engine.count(), 1) << "the engine's assignment signals even when it stays absent";
    EXPECT_EQ(defaults.boolean("serverEnabled"), false);
    EXPECT_EQ(model.status(), HostStatus::stopped());
    EXPECT_TRUE(model.viewers().empty());
    EXPECT_EQ(model.pairingCode(), std::nullopt);
    EXPECT_EQ(model.stats(), StatsSample{});
}

TEST_F(HostModelTest, TheLogKeepsTheNewest500LinesAndSignalsTheTrimApart) {
    HostModel& model = start();
    for (int i = 1; i <= 500; ++i) model.appendLog("line " + std::to_string(i));
    ASSERT_EQ(model.log().size(), 500u);
    QSignalSpy changed(&model, &HostModel::logChanged);

    model.appendLog("line 501");

    EXPECT_EQ(changed.count(), 2) << "the append and the trim are seen apart";
    ASSERT_EQ(model.log().size(), 500u);
    EXPECT_EQ(model.log().front().text, "line 2");
    EXPECT_EQ(model.log().back().text, "line 501");
    EXPECT_NE(model.log()[0].id, model.log()[1].id);
    EXPECT_EQ(model.log().back().date, Date::fromSystem(clock->wallNow()));

    model.clearLog();
    model.clearLog();
    EXPECT_TRUE(model.log().empty());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(HostModelTest, HousekeepingPicksUpNewAddressesEveryTwoSeconds) {
    HostModel& model = start();
    EXPECT_TRUE(model.addresses().empty());
    EXPECT_EQ(model.effectivePairingAddress(), std::nullopt);
    interfaces->setAddresses({ScriptedInterfaces::ipv4("en0", "10.0.0.5"), ScriptedInterfaces::ipv4("en1", "10.0.0.9")});
    QSignalSpy addresses(&model, &HostModel::addressesChanged);

    advance(2s);
    ASSERT_TRUE(processUntil([&] { return model.addresses().size() == 2; }));
    EXPECT_EQ(addresses.count(), 1);
    EXPECT_EQ(model.effectivePairingAddress(), "10.0.0.5");

    // A saved choice counts only while the computer has that address, and survives its absence.
    model.setPairingAddress("10.0.0.9");
    EXPECT_EQ(model.effectivePairingAddress(), "10.0.0.9");
    interfaces->setAddresses({ScriptedInterfaces::ipv4("en0", "10.0.0.5")});
    advance(2s);
    ASSERT_TRUE(processUntil([&] { return model.addresses().size() == 1; }));
    EXPECT_EQ(model.effectivePairingAddress(), "10.0.0.5");
    EXPECT_EQ(defaults.string("pairingAddress"), "10.0.0.9");
    EXPECT_EQ(addresses.count(), 2);
}

TEST_F(HostModelTest, PairingAddressIsStoredOnEveryAssignmentButSignalledOnChange) {
    HostModel& model = start();
    QSignalSpy changed(&model, &HostModel::pairingAddressChanged);
    model.setPairingAddress("10.0.0.5");
    defaults.remove("pairingAddress");
    model.setPairingAddress("10.0.0.5");
    EXPECT_EQ(defaults.string("pairingAddress"), "10.0.0.5");
    model.setPairingAddress(std::nullopt);
    EXPECT_EQ(defaults.value("pairingAddress"), std::nullopt);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(HostModelTest, AgentsAreAddedUnderTheirTrimmedNameAndTheirTokenIsNeverLogged) {
    defaults.set("serverEnabled", false);
    HostModel& model = start();
    struct Case {
        std::string typed, stored;
    };
    const std::vector<Case> cases{{"  Claude Code\t", "Claude Code"},
                                  {" \n", "Agent"},
                                  {"\u3000Bot\u2028", "Bot"},
                                  {"", "Agent"}};
    QSignalSpy agents(&model, &HostModel::agentsChanged);
    std::vector<std::string> tokens;
    for (const Case& c : cases) tokens.push_back(model.addAgent(c.typed));

    ASSERT_EQ(model.agents().size(), cases.size());
    EXPECT_EQ(agents.count(), 4);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(model.agents()[i].name, cases[i].stored);
        EXPECT_EQ(model.log()[i].text, "added agent \"" + cases[i].stored + "\"");
        EXPECT_EQ(agentTokens.verify(tokens[i])->id, model.agents()[i].id);
        for (const LogLine& line : model.log()) EXPECT_EQ(line.text.find(tokens[i]), std::string::npos);
    }

    model.removeAgent(model.agents()[1]);
    EXPECT_EQ(model.log().back().text, "removed agent \"Agent\"");
    EXPECT_EQ(model.agents().size(), 3u);
    EXPECT_EQ(agentTokens.verify(tokens[1]), std::nullopt);
    // A credential already gone is no error: the line is still logged.
    const AgentCredential gone{"missing", "Ghost", {}, {}, {}};
    model.removeAgent(gone);
    EXPECT_EQ(model.log().back().text, "removed agent \"Ghost\"");
}

TEST_F(HostModelTest, RemovingADeviceWithTheServerOffForgetsItEverywhere) {
    const auto kept = pairedClients->issue("Phone");
    const auto removed = pairedClients->issue("Tablet");
    ASSERT_TRUE(kept && removed);
    defaults.set("serverEnabled", false);
    defaults.set("clientPlatforms", Json{{kept->shortID(), "iOS"}, {removed->shortID(), "iPadOS"}});
    HostModel& model = start();
    ASSERT_EQ(model.pairedClients().size(), 2u);
    EXPECT_EQ(model.platformOfClient(*removed), "iPadOS");
    QSignalSpy platforms(&model, &HostModel::platformsChanged);

    model.removePairedClient(*removed);

    EXPECT_EQ(platforms.count(), 1);
    EXPECT_EQ(model.platformOfClient(*removed), std::nullopt);
    EXPECT_EQ(model.pairedClients(), std::vector<PairedClient>{*pairedClients->client(kept->id)});
    EXPECT_EQ(pairedClients->clients().size(), 1u);
    EXPECT_EQ(defaults.value("clientPlatforms"), (Json{{kept->shortID(), "iOS"}}));
}

TEST_F(HostModelTest, PairedDevicesAreListedMostRecentlySeenFirst) {
    const auto first = pairedClients->issue("First");
    clock->advance(10s);
    const auto second = pairedClients->issue("Second");
    clock->advance(10s);
    const auto third = pairedClients->issue("Third");
    clock->advance(10s);
    pairedClients->noteSeen(first->id);
    HostModel& model = start();
    std::vector<std::string> names;
    for (const PairedClient& client : model.pairedClients()) names.push_back(client.name);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Third", "Second"}));
}

TEST_F(HostModelTest, TheLoginItemIsWrittenAndRemoved) {
    defaults.set("serverEnabled", false);
    HostModel& model = start();
    EXPECT_FALSE(model.openAtLogin());
    const auto file = folder.path() / "autostart" / "vantory-server.desktop";

    model.setOpenAtLogin(true);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/opt/Vantory Server/vantory-server\"\n"), std::string::npos) << text;
    EXPECT_TRUE(loginItem->isEnabled());
    EXPECT_TRUE(another()->openAtLogin());

    model.setOpenAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(model.log().empty());
}

TEST_F(HostModelTest, ALoginItemFailureIsLoggedOnceAndTheToggleFollowsTheSystem) {
    defaults.set("serverEnabled", false);
    HostModel& model = start();
    std::ofstream(folder.path() / "autostart") << "not a folder";
    QSignalSpy changed(&model, &HostModel::openAtLoginChanged);

    model.setOpenAtLogin(true);

    EXPECT_FALSE(model.openAtLogin());
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(model.log().size(), 1u);
    EXPECT_EQ(model.log()[0].text.rfind("could not change the login item: ", 0), 0u) << model.log()[0].text;
}

TEST(PairingURL, EncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(PairingURL::text({{"name", "Anna’s Mac"},
                                {"host", "10.0.0.5"},
                                {"port", "7377"},
                                {"code", "ABCD-EFGH-JKLM"},
                                {"fp", std::nullopt}}),
              "quillmoor://pair?name=Anna%E2%80%99s%20Mac&host=10.0.0.5&port=7377&code=ABCD-EFGH-JKLM&fp");
    EXPECT_EQ(PairingURL::text({{"name", "a&b=c?d/e+f~g_h.i"}, {"fp", "0a:FF"}}),
              "quillmoor://pair?name=a%26b%3Dc%3Fd%2Fe%2Bf~g_h.i&fp=0a%3AFF");
}

TEST_F(HostModelTest, QuittingRemovesTheAgentSocket) {
    HostModel& model = start();
    const auto socket = folder.path() / "agent.sock";
    ASSERT_TRUE(std::filesystem::exists(socket));
    model.prepareToQuit();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(model.terminals()->count(), 0u);
}

/// The agents' own display as the model meets it at quit: it is in use, and giving it back is said once. As the
/// real display's, a give-back returns only once any give-back under way, and what it said, is done.
class DisplayInUse final : public AgentDisplayControl {
public:
    void setOnLog(std::function<void(const std::string&)> onLog) override { onLog_ = std::move(onLog); }
    void prepare(std::function<void()> done) override { done(); }
    void giveBack(const std::string& reason) override {
        std::lock_guard guard(queue_);
        if (std::exchange(held_, false) && onLog_) onLog_("agents: gave their display back (" + reason + ")");
    }

private:
    std::function<void(const std::string&)> onLog_;
    std::mutex queue_;
    bool held_ = true;
};

// The process ends right after quitting, with no turn of the event loop left to bring what the engine, the
// agent service and the agents' display said on their way to the log: by the time it returns, it is there.
TEST_F(HostModelTest, QuittingHasSaidEverythingByTheTimeItReturns) {
    defaults.set("agentsEnabled", true);
    auto environment = this->environment();
    environment.agents.makeDisplay = [](bool) { return std::make_shared<DisplayInUse>(); };
    HostModel& model = start(std::move(environment));
    ASSERT_TRUE(processUntil([&] { return logHas(model, "listening on port " + std::to_string(port) + " over QUIC"); }));
    const auto issued = agentTokens.issue("Claude");
    AgentClient agent((folder.path() / "agent.sock").string());
    ASSERT_NE(agent.hello(issued.token).find("welcome"), std::string::npos);
    ASSERT_TRUE(processUntil([&] { return model.agentSessions().size() == 1; }));
    const std::size_t before = model.log().size();

    model.prepareToQuit();

    std::vector<std::string> said;
    for (std::size_t index = before; index < model.log().size(); ++index) said.push_back(model.log()[index].text);
    ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "stopped");
    EXPECT_EQ(said[1], "agent \"Claude\" disconnected");
    // The last session's end and the quit both give the display back; whichever comes first says it.
    EXPECT_EQ(said[2].rfind("agents: gave their display back (", 0), 0u) << said[2];
    EXPECT_TRUE(agent.seesEnd());
}

} // namespace
} // namespace quillmoor::testing
