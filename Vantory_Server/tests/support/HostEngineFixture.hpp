#pragma once

// An engine on the fake desktop, its main thread in virtual time, with a private support folder and paired-device
// store, and without a system bus.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "testing/UdpSocket.hpp"
#include "platform/media/EncoderSession.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/Await.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/Eventually.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quillmoor::testing {

class HostEngineFixture : public ::testing::Test {
protected:
    std::shared_ptr<HostEngine> makeEngine(HostConfiguration configuration) {
        return makeEngine(std::move(configuration), folder_.path(), paired_);
    }
    std::shared_ptr<HostEngine> makeEngine(HostConfiguration configuration, const std::filesystem::path& folder,
                                           std::shared_ptr<PairedClients> paired) {
        auto engine = HostEngine::make(std::move(configuration), desktop_,
                                       {.main = main_,
                                        .clock = clock_,
                                        .supportFolder = folder,
                                        .pairedClients = std::move(paired),
                                        .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                                        .captureControl = captureControl_,
                                        .clipboard = nullptr,
                                        .homeFolder = folder,
                                        .hostName = [] { return std::optional<std::string>("Test Host"); },
                                        .encoderFactory = encoderFactory_,
                                        .agentDisplay = agentDisplay_});
        engine->setOnEvent(events_.handler());
        return engine;
    }
    HostConfiguration onFreePort() const {
        HostConfiguration configuration;
        configuration.port = UdpSocket::freePort();
        return configuration;
    }
    /// Everything the main thread was given before this call has run when it returns.
    void drainMain() { runAndWait(*main_, [] {}); }
    /// Every capture start, stop and arrangement queued before this call is done when it returns.
    void drainCaptureControl() { runAndWait(captureControl_, [] {}); }
    /// Everything the display-helper session was given before this call has run when it returns: a request has
    /// set its debounce timer, a report has reached the engine.
    static void drainDisplaySession(HostEngine& engine) {
        SerialQueue queue = engine.displaySession()->queue();
        runAndWait(queue, [] {});
    }
    /// Stands a shell script with `body` in for quillmoor-displayd; until the first call there is no helper to
    /// start. Only the script is replaced: the variable naming it stays as the fixture set it, because setting a
    /// variable while the engine's threads read the environment can pull it from under them.
    void useHelper(const std::string& body) {
        const auto written = folder_.path() / "helper.new";
        writeText(written, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(written, std::filesystem::perms::owner_all);
        std::filesystem::rename(written, helperPath());
    }
    std::filesystem::path helperPath() const { return folder_.path() / "helper"; }
    /// Moves virtual time on in small steps until the engine has logged `text`; for waits on the clock (settle
    /// pauses, restart delays) whose length the test need not know. Never while a helper's handshake is awaited:
    /// its timeout runs on the same clock.
    [[nodiscard]] bool advanceUntilLine(const std::string& text) {
        return eventually(
            [&] {
                const auto lines = events_.lines();
                if (std::find(lines.begin(), lines.end(), text) != lines.end()) return true;
                clock_->advance(std::chrono::milliseconds(50));
                return false;
            },
            std::chrono::seconds(60));
    }

    /// Set before the first member starts a thread; a test that brings a bus of its own replaces the value
    /// before it starts an engine.
    ScopedEnv systemBusVariable_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus"};
    TempFolder folder_;
    ScopedEnv helperVariable_{"QUILLMOOR_DISPLAYD", helperPath().string()};
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<AsioMainExecutor> main_ = std::make_shared<AsioMainExecutor>(clock_);
    std::shared_ptr<PairedClients> paired_ = std::make_shared<PairedClients>("paired-clients", folder_.path(), clock_);
    std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
    SerialQueue captureControl_{"com.veltar.quillmoor.capturecontrol"};
    HostEventLog events_;
    /// None: the machine's own encoders.
    std::shared_ptr<EncoderSessionFactory> encoderFactory_;
    /// None: the agents work on the main display.
    std::shared_ptr<AgentDisplayControl> agentDisplay_;
};

} // namespace quillmoor::testing
