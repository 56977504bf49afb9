// Files and terminal sessions after admission: their hellos, pings and terminals, over real QUIC on loopback.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/TestDevice.hpp"
#include "testing/core/TestShell.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor {
namespace {

using testing::DeviceKeys;
using testing::logLine;
using testing::TestDevice;

Message helloListing(const FeatureSet& features) {
    return Message(MessageType::hello, ClientHello(1, "Hello Name", "iPadOS", {}, 0, 0, features).encoded());
}

class HostEngineSessionTest : public testing::HostEngineFixture {
protected:
    void start(HostConfiguration configuration) {
        engine_ = makeEngine(std::move(configuration));
        engine_->setTerminals(terminals_);
        engine_->start();
    }
    ~HostEngineSessionTest() override {
        if (engine_) engine_->stop();
    }

    /// A paired device's session of `purpose`, admitted.
    std::shared_ptr<TestDevice> admitted(SessionPurpose purpose) {
        const std::string code = paired_->beginPairing(PairingCode::generate());
        auto device = TestDevice::connect(engine_->configuration().port, keys_, purpose,
                                          TestDevice::answering(keys_, "Test Phone", purpose, PairingCode::formatted(code)));
        const auto result = device->awaitResult();
        EXPECT_TRUE(result && result->accepted);
        events_.awaitEvent(logLine(purpose == SessionPurpose::files ? "Test Phone connected to browse files"
                                                                    : "Test Phone connected for a terminal"));
        events_.take();
        return device;
    }
    static ServerHello serverHelloOf(TestDevice& device) {
        const auto message = device.awaitMessage(MessageType::serverHello);
        return message ? ServerHello::decode(message->payload) : ServerHello();
    }

    testing::TestShell testShell_;
    std::shared_ptr<TerminalService> terminals_ = std::make_shared<TerminalService>(
        std::chrono::seconds(600), testShell_.path().string(), [](const std::string&) {}, Clock::system());
    DeviceKeys keys_;
    std::shared_ptr<HostEngine> engine_;
};

TEST_F(HostEngineSessionTest, AHelloAgreesOnlyOnWhatTheSessionsPurposeAndTheSettingsAllow) {
    struct Case {
        const char* name;
        SessionPurpose purpose;
        bool allowTerminal;
        FeatureSet asked;
        FeatureSet agreed;
        std::optional<std::string> offLine;
    };
    const Case cases[] = {
        {"files asking for a terminal", SessionPurpose::files, true, {Feature::terminal}, {},
         "Test Phone asked for files, but it is off in Settings"},
        {"files", SessionPurpose::files, true, {Feature::files, Feature::clipboard}, {Feature::files}, std::nullopt},
        {"terminal while terminals are off", SessionPurpose::terminal, false, {Feature::terminal}, {},
         "Test Phone asked for a terminal, but it is off in Settings"},
        {"terminal", SessionPurpose::terminal, true, {Feature::terminal, Feature::files}, {Feature::terminal},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostConfiguration configuration = onFreePort();
        configuration.allowTerminal = c.allowTerminal;
        start(configuration);
        auto device = admitted(c.purpose);
        device->send(helloListing(c.asked));
        const ServerHello hello = serverHelloOf(*device);
        EXPECT_EQ(hello.protocolVersion, 1);
        EXPECT_EQ(hello.hostName, "Test Host");
        EXPECT_FALSE(hello.inputEnabled);
        EXPECT_EQ(hello.featureSet(), c.agreed);
        EXPECT_EQ(hello.features.has_value(), !c.agreed.empty()) << "no features key when none was agreed";
        if (c.offLine) events_.awaitEvent(logLine(*c.offLine));
        if (c.agreed.count(Feature::files)) events_.awaitEvent(logLine("Test Phone can browse this Mac's files"));
        const auto lines = events_.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Hello Name can browse this Mac's files"), 0)
            << "sharing names the device as it authenticated";
        device.reset();
        engine_->stop();
        events_.take();
    }
}

TEST_F(HostEngineSessionTest, APingIsAnsweredWithItsPayloadAndTheHostsClock) {
    start(onFreePort());
    auto device = admitted(SessionPurpose::files);
    const Bytes ping = ClockSync::pingPayload(42);
    device->send(Message(MessageType::ping, ping));
    const auto pong = device->awaitMessage(MessageType::pong);
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->payload.size(), ClockSync::pongSize);
    EXPECT_TRUE(std::equal(ping.begin(), ping.end(), pong->payload.begin()));
}

TEST_F(HostEngineSessionTest, ATerminalSessionOpensAShellOnlyAfterItsHello) {
    HostConfiguration configuration = onFreePort();
    configuration.allowTerminal = true;
    start(configuration);
    auto device = admitted(SessionPurpose::terminal);
    const Message open(MessageType::terminalOpen, TerminalOpen{std::nullopt, 0, 80, 24}.encoded());
    device->send(open);
    device->send(helloListing({Feature::terminal}));
    ASSERT_EQ(serverHelloOf(*device).featureSet(), FeatureSet{Feature::terminal});
    device->send(open);
    const auto opened = device->awaitMessage(MessageType::terminalOpened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(terminals_->count(), 1u) << "the open before the hello was ignored";
    device->cancel();
    events_.awaitEvent(logLine("Test Phone left its terminal"));
    EXPECT_EQ(terminals_->count(), 1u) << "the shell lives on, detached";
}

} // namespace
} // namespace quillmoor
