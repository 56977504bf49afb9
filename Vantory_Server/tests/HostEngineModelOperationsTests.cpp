// What the engine does for the model on the user's behalf: opening pairing, ending one session, removing a
// paired device. Runs without a device connected, so only the store and the reports are seen here; closing
// live sessions is covered where devices connect.

#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "Vantory_Server/tests/support/UdpSocket.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmoor {
namespace {

using testing::logLine;

class HostEngineModelOperations : public ::testing::Test {
protected:
    HostEngineModelOperations() {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
        HostConfiguration configuration;
        configuration.port = testing::UdpSocket::freePort();
        engine = HostEngine::make(configuration, std::make_shared<testing::FakeDesktop>(),
                                  {.main = main,
                                   .clock = clock,
                                   .supportFolder = folder.path(),
                                   .pairedClients = paired,
                                   .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                   .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol")});
        engine->setOnEvent(events.handler());
    }

    testing::TempFolder folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<AsioMainExecutor> main = std::make_shared<AsioMainExecutor>(clock);
    std::shared_ptr<PairedClients> paired = std::make_shared<PairedClients>("paired-clients", folder.path(), clock);
    testing::HostEventLog events;
    std::shared_ptr<HostEngine> engine;
};

TEST_F(HostEngineModelOperations, PairingOpensTheStoresWindowWithAFreshCodeEachTime) {
    const std::string first = engine->openPairingWindow();
    EXPECT_TRUE(PairingCode::isWellFormed(first));
    EXPECT_EQ(paired->activePairingCode(), first);
    const std::string second = engine->openPairingWindow();
    EXPECT_NE(second, first);
    EXPECT_EQ(paired->activePairingCode(), second);
    EXPECT_EQ(events.take(), (std::vector<HostEvent>{logLine("pairing window open for 3 minutes"),
                                                     logLine("pairing window open for 3 minutes")}));
}

TEST_F(HostEngineModelOperations, RemovingADeviceRevokesOnlyItAndReportsTheChange) {
    const auto kept = paired->issue("Phone");
    const auto removed = paired->issue("Tablet");
    ASSERT_TRUE(kept && removed);
    engine->removePairedClient(*removed);
    EXPECT_EQ(paired->clients(), std::vector<PairedClient>{*kept});
    EXPECT_EQ(events.take(), std::vector<HostEvent>{{HostEvent::PairedClientsChanged{}}});
}

TEST_F(HostEngineModelOperations, EndingASessionThatIsGoneDoesNothing) {
    engine->endSession(ViewerSnapshot{Uuid::random(), SessionPurpose::terminal, "Phone", {}, Bytes{1, 2}, {}});
    EXPECT_TRUE(events.take().empty());
}

} // namespace
} // namespace quillmoor
