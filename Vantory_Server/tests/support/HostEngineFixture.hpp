#pragma once

// An engine on the fake desktop, its main thread in virtual time, with a private support folder and paired-device
// store, and without a system bus.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/tests/support/HostEventLog.hpp"
#include "Vantory_Server/tests/support/UdpSocket.hpp"
#include "platform/media/EncoderSession.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmoor::testing {

class HostEngineFixture : public ::testing::Test {
protected:
    HostEngineFixture() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1); }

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
                                        .captureControl = SerialQueue("com.veltar.quillmoor.capturecontrol"),
                                        .clipboard = nullptr,
                                        .homeFolder = folder,
                                        .hostName = [] { return std::optional<std::string>("Test Host"); },
                                        .encoderFactory = encoderFactory_});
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

    TempFolder folder_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<AsioMainExecutor> main_ = std::make_shared<AsioMainExecutor>(clock_);
    std::shared_ptr<PairedClients> paired_ = std::make_shared<PairedClients>("paired-clients", folder_.path(), clock_);
    std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
    HostEventLog events_;
    /// None: the machine's own encoders.
    std::shared_ptr<EncoderSessionFactory> encoderFactory_;
};

} // namespace quillmoor::testing
