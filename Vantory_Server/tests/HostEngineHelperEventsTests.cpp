// What the engine says when its display-helper session reports: a new display, a failed launch, a helper that
// died. The helper is a small shell script standing in for quillmoor-displayd, the session a real one in
// virtual time.

#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "Vantory_Server/tests/support/UdpSocket.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::logLine;

const std::string lastingHelper = R"(echo '{"ok":true,"displayID":5,"grantedScale":2,"pointWidth":1180,"pointHeight":820}'
exec cat >/dev/null)";

class HostEngineHelperEvents : public ::testing::Test {
protected:
    HostEngineHelperEvents() {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
        HostConfiguration configuration;
        configuration.port = testing::UdpSocket::freePort();
        configuration.useVirtualDisplay = true;
        engine = HostEngine::make(configuration, std::make_shared<testing::FakeDesktop>(),
                                  {.main = main,
                                   .clock = clock,
                                   .supportFolder = folder.path(),
                                   .pairedClients = paired,
                                   .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                   .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol")});
        engine->setOnEvent(events.handler());
        engine->start();
        events.take();
    }
    ~HostEngineHelperEvents() override {
        engine->displaySession()->shutdown();
        engine->stop();
    }

    void useHelper(const std::string& body) {
        testing::writeText(helperPath(), "#!/bin/sh\n" + body + "\n");
        chmod(helperPath().c_str(), 0755);
    }
    std::string helperPath() const { return (folder.path() / "helper").string(); }

    /// Asks for `geometry` and lets the session's debounce pass once its timer is set.
    void requestAndLaunch(const DisplayGeometry& geometry, Clock::Duration wait = 250ms) {
        const std::size_t before = clock->pendingTimers();
        engine->displaySession()->request(geometry);
        awaitTimers(before + 1);
        clock->advance(wait);
    }
    void awaitTimers(std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (clock->pendingTimers() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(clock->pendingTimers(), count) << "the session never set its timer";
    }
    /// The log lines and display changes so far; the statistics ticks of virtual time are left out.
    std::vector<HostEvent> reports() {
        std::vector<HostEvent> kept;
        for (HostEvent& event : events.take())
            if (!std::holds_alternative<HostEvent::Stats>(event.value)) kept.push_back(std::move(event));
        return kept;
    }

    testing::TempFolder folder;
    testing::ScopedEnv helperVariable{"QUILLMOOR_DISPLAYD", helperPath()};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<AsioMainExecutor> main = std::make_shared<AsioMainExecutor>(clock);
    std::shared_ptr<PairedClients> paired = std::make_shared<PairedClients>("paired-clients", folder.path(), clock);
    testing::HostEventLog events;
    std::shared_ptr<HostEngine> engine;
};

TEST_F(HostEngineHelperEvents, ADisplayIsToldByItsShapeAndAFailedLaunchByItsError) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<HostEvent> expected;
    };
    const Case cases[] = {
        {"a display at twice the scale", lastingHelper,
         {logLine("display now 1180\u00d7820 pt @2x (id 5)"), {HostEvent::DisplayChanged{"1180\u00d7820 pt @2x"}}}},
        {"a helper that reported no shape", R"(echo '{"ok":true,"displayID":9}'; exec cat >/dev/null)",
         {logLine("display now 1280\u00d7800 pt @1x (id 9)"), {HostEvent::DisplayChanged{"1280\u00d7800 pt @1x"}}}},
        {"the helper's own failure",
         R"(echo '{"ok":false,"error":"virtual display unavailable on this X server"}'; exit 1)",
         {logLine("display helper failed: quillmoor-displayd: virtual display unavailable on this X server")}},
        {"no handshake", "exit 0",
         {logLine("display helper failed: unreadable handshake from quillmoor-displayd: ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->displaySession()->shutdown();
        useHelper(c.body);
        requestAndLaunch({1280, 800, 1, 60});
        events.awaitEvent(c.expected.back());
        EXPECT_EQ(reports(), c.expected);
        engine->displaySession()->shutdown();
        // Neither the restart spacing nor the churn count carries over to the next case.
        clock->advance(11s);
    }
}

TEST_F(HostEngineHelperEvents, AHelperThatDiesIsLoggedAsRestarting) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exit 3)");
    requestAndLaunch({1280, 800, 1, 60});
    events.awaitEvent(logLine("display helper exited unexpectedly (status 3), restarting"));
    EXPECT_EQ(reports(), (std::vector<HostEvent>{logLine("display now 1280\u00d7800 pt @1x (id 7)"),
                                                 {HostEvent::DisplayChanged{"1280\u00d7800 pt @1x"}},
                                                 logLine("display helper exited unexpectedly (status 3), restarting")}));
}

} // namespace
} // namespace quillmoor
