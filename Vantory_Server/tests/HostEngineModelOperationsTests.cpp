// What the engine does for the model on the user's behalf: opening pairing, ending one session, removing a
// paired device; the sessions are devices over real QUIC on loopback.

#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor {
namespace {

using testing::DeviceKeys;
using testing::logLine;
using testing::TestDevice;

class HostEngineModelOperations : public testing::HostEngineFixture {
protected:
    HostEngineModelOperations() { engine = makeEngine(onFreePort()); }
    ~HostEngineModelOperations() override { engine->stop(); }

    /// A session of `purpose` for the device holding `keys`, pairing it first when it has no credential yet.
    std::shared_ptr<TestDevice> session(DeviceKeys& keys, const std::string& name, SessionPurpose purpose) {
        std::optional<std::string> code;
        if (!keys.credentials().credential(testing::loopbackHost))
            code = PairingCode::formatted(paired_->beginPairing(PairingCode::generate()));
        auto device = TestDevice::connect(engine->configuration().port, keys, purpose,
                                          TestDevice::answering(keys, name, purpose, code));
        const auto result = device->awaitResult();
        EXPECT_TRUE(result && result->accepted) << name;
        return device;
    }
    /// The sessions of every purpose the engine reports, once it reports `count` of them.
    std::vector<ViewerSnapshot> sessionsOnceThereAre(std::size_t count) {
        std::vector<ViewerSnapshot> last;
        EXPECT_TRUE(testing::eventually(
            [&] {
                for (const HostEvent& event : events_.take())
                    if (auto changed = std::get_if<HostEvent::ViewersChanged>(&event.value)) last = changed->viewers;
                return last.size() == count;
            },
            std::chrono::seconds(60)))
            << "never " << count << " sessions";
        return last;
    }
    std::optional<PairedClient> client(const std::string& name) {
        for (const PairedClient& client : paired_->clients())
            if (client.name == name) return client;
        return std::nullopt;
    }

    std::shared_ptr<HostEngine> engine;
};

TEST_F(HostEngineModelOperations, PairingOpensTheStoresWindowWithAFreshCodeEachTime) {
    const std::string first = engine->openPairingWindow();
    EXPECT_TRUE(PairingCode::isWellFormed(first));
    EXPECT_EQ(paired_->activePairingCode(), first);
    const std::string second = engine->openPairingWindow();
    EXPECT_NE(second, first);
    EXPECT_EQ(paired_->activePairingCode(), second);
    EXPECT_EQ(events_.take(), (std::vector<HostEvent>{logLine("pairing window open for 3 minutes"),
                                                     logLine("pairing window open for 3 minutes")}));
}

TEST_F(HostEngineModelOperations, RemovingADeviceRevokesOnlyItAndReportsTheChange) {
    const auto kept = paired_->issue("Phone");
    const auto removed = paired_->issue("Tablet");
    ASSERT_TRUE(kept && removed);
    engine->removePairedClient(*removed);
    EXPECT_EQ(paired_->clients(), std::vector<PairedClient>{*kept});
    EXPECT_EQ(events_.take(), std::vector<HostEvent>{{HostEvent::PairedClientsChanged{}}});
}

TEST_F(HostEngineModelOperations, EndingASessionThatIsGoneDoesNothing) {
    engine->endSession(ViewerSnapshot{Uuid::random(), SessionPurpose::terminal, "Phone", {}, Bytes{1, 2}, {}});
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(HostEngineModelOperations, RemovingADeviceClosesEachOfItsSessionsAndNoOneElses) {
    engine->start();
    DeviceKeys phoneKeys, tabletKeys;
    auto display = session(phoneKeys, "Phone", SessionPurpose::display);
    auto files = session(phoneKeys, "Phone", SessionPurpose::files);
    auto terminal = session(phoneKeys, "Phone", SessionPurpose::terminal);
    auto otherFiles = session(tabletKeys, "Tablet", SessionPurpose::files);
    auto otherTerminal = session(tabletKeys, "Tablet", SessionPurpose::terminal);
    events_.awaitEvent(logLine("Tablet connected for a terminal"));
    const auto phone = client("Phone");
    ASSERT_TRUE(phone);
    events_.take();

    engine->removePairedClient(*phone);
    EXPECT_TRUE(display->awaitEnd());
    EXPECT_TRUE(files->awaitEnd());
    EXPECT_TRUE(terminal->awaitEnd());
    for (const char* line : {"viewer disconnected: Phone (0 remain)", "Phone stopped browsing files",
                             "Phone left its terminal"})
        events_.awaitEvent(logLine(line));
    const auto seen = events_.take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), HostEvent{HostEvent::PairedClientsChanged{}}), 1);
    EXPECT_FALSE(client("Phone"));
    EXPECT_TRUE(client("Tablet"));
    EXPECT_FALSE(otherFiles->hasEnded());
    EXPECT_FALSE(otherTerminal->hasEnded());
}

TEST_F(HostEngineModelOperations, EndingASessionClosesThatOneOnly) {
    engine->start();
    DeviceKeys keys;
    auto display = session(keys, "Phone", SessionPurpose::display);
    auto files = session(keys, "Phone", SessionPurpose::files);
    std::vector<ViewerSnapshot> live = sessionsOnceThereAre(2);
    ASSERT_EQ(live.size(), 2u);
    const auto found = std::find_if(live.begin(), live.end(),
                                    [](const ViewerSnapshot& s) { return s.purpose == SessionPurpose::files; });
    ASSERT_NE(found, live.end());
    const ViewerSnapshot filesSession = *found;

    engine->endSession(filesSession);
    EXPECT_TRUE(files->awaitEnd());
    live = sessionsOnceThereAre(1);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].purpose, SessionPurpose::display);
    EXPECT_FALSE(display->hasEnded());

    // Once it has ended, ending it again does nothing.
    engine->endSession(filesSession);
    EXPECT_TRUE(events_.take().empty());
}

} // namespace
} // namespace quillmoor
