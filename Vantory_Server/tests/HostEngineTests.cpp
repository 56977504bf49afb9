#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "Vantory_Server/tests/support/HostEngineTestAccess.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "testing/bus/FakeLogind.hpp"
#include "platform/quic/QuicTransportError.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "testing/UdpSocket.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;
using testing::PrivateBus;
using testing::HostEventLog;
using testing::logLine;
using testing::TempFolder;
using testing::UdpSocket;

class HostEngineTest : public testing::HostEngineFixture {
protected:
    static std::vector<HostEvent> startLines(const HostEngine& engine, const std::string& fingerprint) {
        const auto port = engine.configuration().port;
        return {logLine("host key " + HostIdentity::shortForm(fingerprint)),
                logLine("listening on port " + std::to_string(port) + " over QUIC"),
                {HostEvent::Listening{port, fingerprint}}};
    }
    static std::optional<std::string> fingerprintOf(const std::vector<HostEvent>& events) {
        for (const auto& event : events)
            if (auto listening = std::get_if<HostEvent::Listening>(&event.value)) return listening->fingerprint;
        return std::nullopt;
    }
    static std::string unencodableLine(const HostConfiguration& configuration) {
        std::string names;
        for (const auto& profile : configuration.unencodableProfiles())
            names += (names.empty() ? "" : " or ") + profile.description();
        return "this Mac cannot encode " + names + " in hardware, so it is not offered";
    }
};

TEST_F(HostEngineTest, StartsWithItsLinesInOrderAndStopsOnceReleasingThePort) {
    const HostConfiguration configuration = onFreePort();
    auto engine = makeEngine(configuration);
    desktop_->poster->permitted = false;
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    auto started = events_.take();
    const auto fingerprint = fingerprintOf(started);
    ASSERT_TRUE(fingerprint.has_value());
    auto expected = startLines(*engine, *fingerprint);
    expected.push_back(logLine("no Accessibility permission: input from clients will be ignored"));
    expected.push_back(logLine("no clients are paired yet; pair one to connect"));
    if (!configuration.unencodableProfiles().empty()) expected.push_back(logLine(unencodableLine(configuration)));
    EXPECT_EQ(started, expected);

    engine->start();
    EXPECT_TRUE(events_.take().empty()) << "a second start does nothing";
    engine->restoreDesktop();
    EXPECT_TRUE(events_.take().empty()) << "with nothing arranged there is nothing to restore";

    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(UdpSocket(configuration.port).bound()) << "the port is free as soon as stop returns";
    engine->stop();
    EXPECT_EQ(events_.take(), (std::vector<HostEvent>{{HostEvent::ViewersChanged{}}, logLine("stopped"),
                                                      {HostEvent::Stopped{}}}));
}

TEST_F(HostEngineTest, StartLinesFollowTheIdentityTheStoreAndTheSettings) {
    struct Case {
        const char* name;
        std::function<void(HostConfiguration&, const std::filesystem::path&, PairedClients&)> arrange;
        bool replacedKey, accessibilityLine, unpairedLine;
        bool damagedStoreLine = false;
    };
    const Case cases[] = {
        {"a damaged paired-devices file is named, not taken for no pairings",
         [](auto&, const auto& folder, auto&) { testing::writeText(folder / "paired-clients.json", "{\"trunc"); },
         false, true, false, true},
        {"a damaged stored key is replaced",
         [](auto&, const auto& folder, auto&) { testing::writeText(folder / HostIdentity::keyFileName, "damaged"); },
         true, true, true},
        {"a paired device", [](auto&, const auto&, auto& paired) { ASSERT_TRUE(paired.issue("Phone")); }, false,
         true, false},
        {"input off needs no permission", [](auto& configuration, const auto&, auto&) { configuration.inputEnabled = false; },
         false, false, true},
    };
    desktop_->poster->permitted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto paired = std::make_shared<PairedClients>("paired-clients", folder.path(), clock_);
        HostConfiguration configuration = onFreePort();
        configuration.codecCeiling = VideoCodec::h264;
        c.arrange(configuration, folder.path(), *paired);
        auto engine = makeEngine(configuration, folder.path(), paired);
        engine->start();
        const auto started = events_.take();
        engine->stop();
        events_.take();
        const auto fingerprint = fingerprintOf(started);
        ASSERT_TRUE(fingerprint.has_value());
        std::vector<HostEvent> expected;
        if (c.replacedKey)
            expected.push_back(logLine("the stored host key could not be used and a new one was made. Clients will "
                                       "refuse to connect until they trust the new key."));
        for (auto& line : startLines(*engine, *fingerprint)) expected.push_back(line);
        if (c.accessibilityLine)
            expected.push_back(logLine("no Accessibility permission: input from clients will be ignored"));
        if (c.unpairedLine) expected.push_back(logLine("no clients are paired yet; pair one to connect"));
        if (c.damagedStoreLine) {
            ASSERT_EQ(started.size(), expected.size() + 1 + (configuration.unencodableProfiles().empty() ? 0 : 1));
            const auto& line = std::get<HostEvent::Log>(started[expected.size()].value).text;
            EXPECT_TRUE(line.starts_with("paired devices could not be read from " +
                                         (folder.path() / "paired-clients.json").string() + ": "))
                << line;
            EXPECT_NE(line.find("; it was kept as " + (folder.path() / "paired-clients.json.damaged-").string()),
                      std::string::npos)
                << line;
            expected.push_back(started[expected.size()]);
        }
        if (!configuration.unencodableProfiles().empty()) expected.push_back(logLine(unencodableLine(configuration)));
        EXPECT_EQ(started, expected);
    }
}

TEST_F(HostEngineTest, APortInUseFailsStartWithItsSentenceAndLeavesTheEngineStopped) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bound());
    HostConfiguration configuration;
    configuration.port = holder.port();
    auto engine = makeEngine(configuration);
    std::exception_ptr failure;
    try {
        engine->start();
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(HostEngine::listenerFailureText(failure, holder.port()),
              "Port " + std::to_string(holder.port()) +
                  " is already in use by another app. Quit it, or pick another port in Settings.");
    EXPECT_FALSE(engine->isRunning());
    engine->stop();
    EXPECT_TRUE(events_.take().empty()) << "nothing was started, so nothing is reported or stopped";
}

TEST(HostEngineListenerFailure, SocketErrorsAreToldByMeaningAndOthersByTheirDescription) {
    struct NotAnException {};
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    const Case cases[] = {
        {std::make_exception_ptr(QuicTransportError::cannotListen(7377, EACCES)),
         "Not allowed to listen on port 7377. Pick another port in Settings."},
        {std::make_exception_ptr(QuicTransportError::cannotListen(7377, EADDRINUSE)),
         "Port 7377 is already in use by another app. Quit it, or pick another port in Settings."},
        {std::make_exception_ptr(QuicTransportError::network(EACCES)),
         "Not allowed to listen on port 7377. Pick another port in Settings."},
        {std::make_exception_ptr(QuicTransportError::cannotListen(7377, EINVAL)),
         QuicTransportError::cannotListen(7377, EINVAL).what()},
        {std::make_exception_ptr(QuicTransportError::tlsAlert(EACCES, true)),
         QuicTransportError::tlsAlert(EACCES, true).what()},
        {std::make_exception_ptr(std::runtime_error("the host key could not be made")), "the host key could not be made"},
        {std::make_exception_ptr(NotAnException{}), "unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(HostEngine::listenerFailureText(c.error, 7377), c.expected);
}

TEST_F(HostEngineTest, StatisticsArriveEverySecondWhileRunningAndNeverAfter) {
    auto engine = makeEngine(onFreePort());
    engine->start();
    events_.take();
    const HostEvent idleSecond{HostEvent::Stats{StatsSample{}}};
    for (int second = 1; second <= 2; ++second) {
        clock_->advance(999ms);
        drainMain();
        EXPECT_TRUE(events_.take().empty()) << "not before the second is over";
        // The due timer posts its tick to the main thread, which then schedules the next one: draining it
        // leaves both done before time moves again.
        clock_->advance(1ms);
        drainMain();
        EXPECT_EQ(events_.take(), std::vector{idleSecond});
    }
    engine->stop();
    events_.take();
    clock_->advance(5s);
    drainMain();
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(HostEngineTest, LogindsSleepAndWakeAreLoggedWhileRunning) {
    PrivateBus bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());
    auto engine = makeEngine(onFreePort());
    engine->start();
    ASSERT_TRUE(logind.awaitSleepListeners(1));
    events_.take();
    logind.announceSleep(true);
    logind.announceSleep(false);
    const auto seen = events_.awaitEvent(logLine("system woke, re-establishing"));
    EXPECT_EQ(seen, (std::vector{logLine("system sleeping"), logLine("system woke, re-establishing")}));
    engine->stop();
    EXPECT_TRUE(logind.awaitSleepListeners(0)) << "stop removes the observers";
}

TEST_F(HostEngineTest, NothingKeepsAStoppedEngineAlive) {
    for (bool virtualDisplay : {true, false}) {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = virtualDisplay;
        auto engine = makeEngine(configuration);
        EXPECT_EQ(engine->displaySession() != nullptr, virtualDisplay);
        engine->start();
        clock_->advance(3s);
        drainMain();
        engine->restoreDesktop();
        engine->stop();
        std::weak_ptr<HostEngine> weak = engine;
        engine.reset();
        EXPECT_TRUE(weak.expired());
    }
}

// A device whose authentication is finishing on the listener's queue while `stop` runs is turned away, and `stop`
// waits for that: once it returns, nothing of the stopped engine starts a viewer, capture or a teardown.
TEST_F(HostEngineTest, AViewerAdmittedWhileStopRunsIsTurnedAwayBeforeStopReturns) {
    auto engine = makeEngine(onFreePort());
    engine->start();
    events_.take();
    auto late = std::make_shared<testing::RecordingPeer>();
    std::promise<void> entered;
    HostEngineTestAccess::listenerQueue(*engine).post([&, engine] {
        entered.set_value();
        EXPECT_TRUE(testing::eventually([&] { return !engine->isRunning(); }, 60s)) << "stop never began";
        HostEngineTestAccess::addViewer(*engine, late, "Late Phone");
    });
    entered.get_future().wait();
    engine->stop();
    EXPECT_TRUE(late->wasCancelled()) << "turned away before stop returned";
    drainCaptureControl();
    drainMain();
    EXPECT_EQ(events_.lines(), std::vector<std::string>{"stopped"});
    EXPECT_FALSE(desktop_->screens->made) << "no capture started";
    EXPECT_TRUE(desktop_->power->held.empty()) << "the display may sleep";
}

// A stopped engine's teardown may outlast `stop`'s wait; the next engine's capture starts only after it.
TEST_F(HostEngineTest, EveryEngineOfTheProcessQueuesItsCaptureWorkOnOneQueue) {
    testing::ScopedEnv data{"XDG_DATA_HOME", folder_.path().string()};
    const SerialQueue first = HostEngineEnvironment::standard(main_).captureControl;
    const SerialQueue second = HostEngineEnvironment::standard(main_).captureControl;
    std::promise<bool> same;
    SerialQueue(first).post([&] { same.set_value(second.isCurrent()); });
    EXPECT_TRUE(same.get_future().get());
}

} // namespace
} // namespace quillmoor
