#include "Vantory_Server/engine/HostEngine.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "Vantory_Server/tests/support/UdpSocket.hpp"
#include "protocol/pairing/PairedClients.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace quillmoor {
namespace {

using testing::PrivateXServer;
using testing::TempFolder;

// The engine built on a real X server's desktop: every service is made from its parts and let go again.
TEST(HostEngineOnX, StartsAndStopsOnARealDesktop) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    PrivateXServer server;
    TempFolder folder;
    auto clock = Clock::system();
    auto main = std::make_shared<AsioMainExecutor>(clock);
    testing::HostEventLog events;
    HostConfiguration configuration;
    configuration.port = testing::UdpSocket::freePort();
    {
        auto engine = HostEngine::make(configuration, X11Desktop::open(server.displayName(), clock),
                                       {.main = main,
                                        .clock = clock,
                                        .supportFolder = folder.path(),
                                        .pairedClients = std::make_shared<PairedClients>("paired-clients",
                                                                                         folder.path(), clock),
                                        .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                        .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol")});
        engine->setOnEvent(events.handler());
        engine->start();
        engine->stop();
    }
    const auto lines = events.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("host key ", 0), 0u);
    EXPECT_EQ(lines[1], "listening on port " + std::to_string(configuration.port) + " over QUIC");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "no Accessibility permission: input from clients will be ignored"),
              0)
        << "XTest is there";
    EXPECT_EQ(lines.back(), "stopped");
}

} // namespace
} // namespace quillmoor
