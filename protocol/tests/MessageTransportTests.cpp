// The same message tests over both transports: real QUIC and real TCP on 127.0.0.1.

#include "platform/runtime/ManualClock.hpp"
#include "platform/system/UserDefaults.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/tests/TransportTestSupport.hpp"
#include "protocol/transport/PeerConnection.hpp"
#include "protocol/transport/PeerListener.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "protocol/transport/TransportKind.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using testing::eventually;
using testing::PeerRecorder;

Bytes numbered(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return bytes;
}

/// A connected device peer and host peer over one transport, each with a recorder attached before anything
/// could be delivered.
class TransportPair {
public:
    virtual ~TransportPair() = default;
    virtual void open() = 0;
    /// Where the host peer's handlers run; blocking it stops the host from reading.
    virtual SerialQueue hostQueue() = 0;

    std::shared_ptr<MessagePeer> device;
    std::shared_ptr<MessagePeer> host;
    std::shared_ptr<PeerRecorder> deviceLog = std::make_shared<PeerRecorder>();
    std::shared_ptr<PeerRecorder> hostLog = std::make_shared<PeerRecorder>();

protected:
    /// The host's peers as the listener hands them over, on its own queue.
    testing::Recorder<std::shared_ptr<MessagePeer>> arrivedHosts_;

    void waitForHost() {
        const auto arrived = arrivedHosts_.at(0);
        ASSERT_TRUE(arrived);
        host = *arrived;
    }
};

class QuicPair final : public TransportPair {
public:
    ~QuicPair() override {
        if (device) device->cancel();
        listener_->stop();
    }
    void open() override {
        listener_->setOnPeer([this](const std::shared_ptr<QUICPeer>& peer) {
            hostLog->attach(*peer);
            arrivedHosts_.add(peer);
        });
        listener_->start(0, folder_.path() / "host");
        auto client = QUICPeer::client("127.0.0.1", *listener_->port(), trustStore_, {},
                                       SerialQueue("com.veltar.quillmoor.test.device"), clock_);
        deviceLog->attach(*client);
        device = client;
        client->startAsClient({Channel::control, Channel::video});
        ASSERT_TRUE(deviceLog->waitForReady());
        waitForHost();
        ASSERT_TRUE(hostLog->waitForReady());
    }
    SerialQueue hostQueue() override { return listener_->queue(); }

private:
    testing::TempFolder folder_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    UserDefaults defaults_{folder_.path() / "defaults.json"};
    TrustStore trustStore_{defaults_};
    std::shared_ptr<QUICListener> listener_ = QUICListener::make(clock_);
};

class TcpPair final : public TransportPair {
public:
    ~TcpPair() override {
        if (device) device->cancel();
        for (const auto& arrived : arrivedHosts_.all()) arrived->cancel();
        listener_->stop();
    }
    void open() override {
        listener_->setOnConnection([this](const std::shared_ptr<PeerConnection>& connection) {
            hostLog->attach(*connection);
            arrivedHosts_.add(connection);
        });
        listener_->start(0);
        auto client = PeerConnection::connect("127.0.0.1", *listener_->port());
        deviceLog->attach(*client);
        device = client;
        client->start();
        ASSERT_TRUE(deviceLog->waitForReady());
        waitForHost();
        ASSERT_TRUE(hostLog->waitForReady());
    }
    SerialQueue hostQueue() override { return std::static_pointer_cast<PeerConnection>(host)->queue(); }

private:
    std::shared_ptr<PeerListener> listener_ = PeerListener::make();
};

class MessageTransportTest : public ::testing::TestWithParam<TransportKind> {
protected:
    std::unique_ptr<TransportPair> openPair() {
        std::unique_ptr<TransportPair> pair;
        if (GetParam() == TransportKind::quic) pair = std::make_unique<QuicPair>();
        else pair = std::make_unique<TcpPair>();
        pair->open();
        return pair;
    }
};

TEST_P(MessageTransportTest, MessagesFlowBothWaysInOrder) {
    auto pair = openPair();
    if (HasFatalFailure()) return;
    for (std::uint8_t i = 0; i < 40; ++i) pair->device->send(Message(MessageType::ping, Bytes(8, i)));
    pair->device->send(Message(MessageType::videoFrame, numbered(5000, 9), MessageFlags{0x01}));
    ASSERT_TRUE(pair->hostLog->waitForMessages(41));
    std::vector<std::uint8_t> pings;
    for (const auto& message : pair->hostLog->messages()) {
        if (message.type == MessageType::ping) pings.push_back(message.payload.at(0));
        if (message.type == MessageType::videoFrame) {
            EXPECT_EQ(message.payload, numbered(5000, 9));
            EXPECT_EQ(message.flags, MessageFlags{0x01});
        }
    }
    ASSERT_EQ(pings.size(), 40u);
    for (std::uint8_t i = 0; i < 40; ++i) EXPECT_EQ(pings[i], i);

    pair->host->send(Message(MessageType::pong, bytesOf("answer")));
    pair->host->send(Message(MessageType::transferChunk, numbered(3000, 1)));
    ASSERT_TRUE(pair->deviceLog->waitForMessages(2));
    std::set<MessageType> types;
    for (const auto& message : pair->deviceLog->messages()) types.insert(message.type);
    EXPECT_EQ(types, (std::set<MessageType>{MessageType::pong, MessageType::transferChunk}));
    EXPECT_TRUE(pair->hostLog->failures().empty());
}

TEST_P(MessageTransportTest, PayloadLimitEndsThePeerAndARaisedLimitLetsLargeFramesThrough) {
    auto pair = openPair();
    if (HasFatalFailure()) return;
    pair->host->setMaxIncomingPayload(16384);
    pair->device->send(Message(MessageType::clipboardOffer, Bytes(16384, 1)));
    ASSERT_TRUE(pair->hostLog->waitForMessages(1));
    pair->device->send(Message(MessageType::clipboardOffer, Bytes(16385, 2)));
    pair->device->send(Message(MessageType::ping, Bytes(8, 3)));
    ASSERT_TRUE(pair->hostLog->waitForFailure());
    auto error = testing::errorAs<ProtocolError>(pair->hostLog->failures().front());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProtocolError::Kind::payloadTooLarge);
    EXPECT_EQ(error->value(), 16385);
    EXPECT_EQ(pair->hostLog->messages().size(), 1u);

    auto raised = openPair();
    if (HasFatalFailure()) return;
    raised->host->setMaxIncomingPayload(2 << 20);
    EXPECT_EQ(raised->host->maxIncomingPayload(), 2 << 20);
    const Bytes big = numbered(1 << 20, 5);
    raised->device->send(Message(MessageType::clipboardOffer, big));
    ASSERT_TRUE(raised->hostLog->waitForMessages(1));
    EXPECT_EQ(raised->hostLog->messages().front().payload, big);
    EXPECT_TRUE(raised->hostLog->failures().empty());
}

TEST_P(MessageTransportTest, PendingBytesRiseAtSendAndReturnToZeroAndEachFallIsAnnounced) {
    auto pair = openPair();
    if (HasFatalFailure()) return;
    pair->host->setMaxIncomingPayload(64 << 20);
    auto pendingWhenAnnounced = std::make_shared<testing::Recorder<std::int64_t>>();
    pair->device->setOnSent([pendingWhenAnnounced, device = std::weak_ptr(pair->device)] {
        if (auto peer = device.lock()) pendingWhenAnnounced->add(peer->pendingBytes());
    });
    // While the host reads nothing, a frame larger than every buffer and window on the way cannot be done.
    std::promise<void> release;
    pair->hostQueue().post([gate = release.get_future().share()] { gate.wait(); });
    const std::int64_t frame = (40 << 20) + 6;
    pair->device->send(Message(MessageType::videoFrame, numbered(40 << 20, 7)));
    EXPECT_EQ(pair->device->pendingBytes(), frame);
    if (GetParam() == TransportKind::tcp) {
        for (Channel channel : allChannels) EXPECT_EQ(pair->device->pendingBytes(channel), frame);
    } else {
        EXPECT_EQ(pair->device->pendingBytes(Channel::video), frame);
        EXPECT_EQ(pair->device->pendingBytes(Channel::control), 0);
    }
    pair->device->send(Message(MessageType::ping, Bytes(8, 1)));
    EXPECT_GE(pair->device->pendingBytes(), frame);
    release.set_value();
    ASSERT_TRUE(pair->hostLog->waitForMessages(2));
    EXPECT_TRUE(eventually([&] { return pair->device->pendingBytes() == 0; }));
    for (Channel channel : allChannels) EXPECT_EQ(pair->device->pendingBytes(channel), 0);
    ASSERT_TRUE(pendingWhenAnnounced->waitForCount(2)) << "one announcement for each message sent";
    EXPECT_EQ(pendingWhenAnnounced->all().back(), 0) << "the last one comes once nothing is pending";
}

TEST_P(MessageTransportTest, OtherSideClosingEndsThePeerWithoutAnError) {
    auto pair = openPair();
    if (HasFatalFailure()) return;
    pair->device->cancel();
    ASSERT_TRUE(pair->hostLog->waitForFailure());
    EXPECT_EQ(pair->hostLog->failures().front(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, MessageTransportTest,
                         ::testing::Values(TransportKind::quic, TransportKind::tcp),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
} // namespace quillmoor
