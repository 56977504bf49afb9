// The QUIC transport as a device and the host see it: real QUIC on 127.0.0.1, the preamble time-out and the
// client's connect time-out in virtual time.

#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "testing/TestFolder.hpp"
#include "testing/TransportTestSupport.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "protocol/transport/QUICError.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <map>

namespace quillmoor {
namespace {

using testing::eventually;
using testing::PeerRecorder;
using testing::preambleBytes;
using testing::RawQuicClient;
using namespace std::chrono_literals;

const Bytes sessionS(16, 0x5A);

/// Sends `message` and reads what `peer` then has pending on each channel, in one item of the peer's queue:
/// the send's acknowledgement is counted on that queue too, so it cannot come in between however fast it is.
std::map<Channel, std::int64_t> pendingRightAfterSending(QUICPeer& peer, const Message& message) {
    auto queue = peer.queue();
    return runAndWait(queue, [&] {
        peer.send(message);
        std::map<Channel, std::int64_t> pending;
        for (Channel channel : {Channel::control, Channel::video, Channel::transfer})
            pending[channel] = peer.pendingBytes(channel);
        return pending;
    });
}

class QUICTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_->setOnPeer([this](const std::shared_ptr<QUICPeer>& peer) {
            auto log = std::make_shared<PeerRecorder>();
            log->attach(*peer);
            std::lock_guard lock(mutex_);
            peers_.push_back(peer);
            peerLogs_.push_back(log);
        });
        listener_->setOnStrayConnection([this] { ++strays_; });
        listener_->start(0, folder_.path() / "host");
        port_ = *listener_->port();
    }

    void TearDown() override {
        for (auto& device : devices_) device->cancel();
        listener_->stop();
        raw_.reset();
    }

    std::shared_ptr<QUICPeer> newDevice(std::shared_ptr<PeerRecorder> log,
                                        QUICPeer::TrustHandler onTrust = {}, std::uint16_t port = 0) {
        auto device = QUICPeer::client("127.0.0.1", port ? port : port_, trustStore_, std::move(onTrust),
                                       SerialQueue("com.veltar.quillmoor.test.device"), clock_);
        log->attach(*device);
        devices_.push_back(device);
        return device;
    }

    std::shared_ptr<RawQuicClient> rawClient(std::string alpn = std::string(QUICDefaults::alpn)) {
        return RawQuicClient::connect(*raw_, port_, std::move(alpn));
    }

    std::size_t peerCount() {
        std::lock_guard lock(mutex_);
        return peers_.size();
    }
    std::shared_ptr<QUICPeer> peer(std::size_t index) {
        std::lock_guard lock(mutex_);
        return index < peers_.size() ? peers_[index] : nullptr;
    }
    std::shared_ptr<PeerRecorder> peerLog(std::size_t index) {
        EXPECT_TRUE(eventually([&] { return peerCount() > index; })) << "no peer " << index << " arrived";
        std::lock_guard lock(mutex_);
        return index < peerLogs_.size() ? peerLogs_[index] : std::make_shared<PeerRecorder>();
    }
    void drainListener() { testing::drain(listener_->queue()); }

    /// The test's `index`-th device session, once both its ends are ready; the host's recorder is
    /// `peerLog(index)`.
    std::shared_ptr<QUICPeer> readySession(SessionPurpose purpose, const std::shared_ptr<PeerRecorder>& log,
                                           std::size_t index = 0) {
        auto device = newDevice(log);
        device->startAsClient(purpose);
        EXPECT_TRUE(log->waitForReady());
        EXPECT_TRUE(peerLog(index)->waitForReady());
        return device;
    }

    testing::TempFolder folder_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    UserDefaults defaults_{folder_.path() / "defaults.json"};
    TrustStore trustStore_{defaults_};
    std::shared_ptr<QUICListener> listener_ = QUICListener::make(clock_);
    std::uint16_t port_ = 0;
    std::unique_ptr<QuicEndpoint> raw_ = QuicEndpoint::client();
    std::vector<std::shared_ptr<QUICPeer>> devices_;
    std::atomic<int> strays_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<QUICPeer>> peers_;
    std::vector<std::shared_ptr<PeerRecorder>> peerLogs_;
};

TEST_F(QUICTransportTest, DisplaySessionIsOnePeerWithMessagesOnTheirChannels) {
    auto deviceLog = std::make_shared<PeerRecorder>();
    auto device = newDevice(deviceLog);
    struct StateTexts {
        std::mutex mutex;
        std::set<std::string> seen;
    };
    auto texts = std::make_shared<StateTexts>();
    device->setOnState([texts](const std::string& text) {
        std::lock_guard lock(texts->mutex);
        texts->seen.insert(text);
    });
    device->startAsClient(SessionPurpose::display);
    ASSERT_TRUE(deviceLog->waitForReady());
    auto hostLog = peerLog(0);
    ASSERT_TRUE(hostLog->waitForReady());
    auto host = peer(0);
    EXPECT_EQ(host->sessionID(), device->sessionID());
    EXPECT_EQ(host->maxIncomingPayload(), QUICDefaults::unauthenticatedMaxPayload);
    EXPECT_EQ(device->maxIncomingPayload(), 67'108'864);

    // Both channels carry the device's messages into the one host peer.
    device->send(Message(MessageType::ping, Bytes(8, 1)));
    device->send(Message(MessageType::videoFormat, bytesOf("{}")));
    ASSERT_TRUE(hostLog->waitForMessages(2));

    // The host's video goes on video; a transfer chunk with no transfer channel goes on control.
    EXPECT_GT(pendingRightAfterSending(*host, Message(MessageType::videoFrame, Bytes(1 << 20, 2)))[Channel::video], 0);
    auto pending = pendingRightAfterSending(*host, Message(MessageType::transferChunk, Bytes(1 << 20, 3)));
    EXPECT_GT(pending[Channel::control], 0);
    EXPECT_EQ(pending[Channel::transfer], 0);
    ASSERT_TRUE(deviceLog->waitForMessages(2));
    EXPECT_TRUE(eventually([&] { return host->pendingBytes() == 0; }));

    // The transfer channel opened later joins the same session.
    device->open(Channel::transfer);
    device->send(Message(MessageType::transferChunk, Bytes(100, 4)));
    EXPECT_EQ(device->pendingBytes(Channel::control), 0);
    ASSERT_TRUE(hostLog->waitForMessages(3));
    pending = pendingRightAfterSending(*host, Message(MessageType::transferChunk, Bytes(1 << 20, 5)));
    EXPECT_GT(pending[Channel::transfer], 0);
    ASSERT_TRUE(deviceLog->waitForMessages(3));
    EXPECT_EQ(peerCount(), 1u);
    EXPECT_EQ(hostLog->readies(), 1);
    EXPECT_EQ(deviceLog->readies(), 1);
    std::lock_guard lock(texts->mutex);
    for (const char* text : {"control preparing", "control ready", "video ready", "transfer ready"})
        EXPECT_TRUE(texts->seen.count(text)) << text;
}

TEST_F(QUICTransportTest, FirstContactPinsTheHostAndAnotherKeyIsRefused) {
    std::mutex verdictsMutex;
    std::vector<TrustStore::Verdict> verdicts;
    auto firstLog = std::make_shared<PeerRecorder>();
    auto first = newDevice(firstLog, [&](const TrustStore::Verdict& verdict) {
        std::lock_guard lock(verdictsMutex);
        verdicts.push_back(verdict);
    });
    first->startAsClient(SessionPurpose::display);
    ASSERT_TRUE(firstLog->waitForReady());
    ASSERT_TRUE(peerLog(0)->waitForReady());
    const auto hostKey = *listener_->fingerprint();
    EXPECT_EQ(first->presentedFingerprint(), hostKey);
    EXPECT_EQ(trustStore_.pin("127.0.0.1"), hostKey);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(verdictsMutex);
        return verdicts.size() == 2;
    }));
    {
        std::lock_guard lock(verdictsMutex);
        std::set<TrustStore::Verdict::Kind> kinds{verdicts.at(0).kind, verdicts.at(1).kind};
        EXPECT_EQ(kinds, (std::set{TrustStore::Verdict::Kind::pinned, TrustStore::Verdict::Kind::matched}));
    }

    const std::string otherKey(64, 'e');
    trustStore_.trust(otherKey, "127.0.0.1");
    auto log = std::make_shared<PeerRecorder>();
    auto device = newDevice(log);
    device->startAsClient(SessionPurpose::display);
    ASSERT_TRUE(log->waitForFailure());
    auto error = testing::errorAs<QUICError>(log->failures().front());
    ASSERT_TRUE(error) << failureText(log->failures().front());
    EXPECT_EQ(error->kind(), QUICError::Kind::untrustedHost);
    const std::string text = error->what();
    EXPECT_NE(text.find("expected  " + HostIdentity::shortForm(otherKey) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("presented " + HostIdentity::shortForm(hostKey) + "\n"), std::string::npos) << text;
    EXPECT_EQ(trustStore_.pin("127.0.0.1"), otherKey);
    testing::drain(device->queue());
    EXPECT_EQ(log->failures().size(), 1u);
    EXPECT_EQ(log->readies(), 0);
    EXPECT_EQ(peerCount(), 1u);
}

TEST_F(QUICTransportTest, WrongOrMissingProtocolIsRefused) {
    for (const std::string alpn : {"h3", ""}) {
        auto client = rawClient(alpn);
        EXPECT_TRUE(client->waitForEnd()) << "protocol '" << alpn << "'";
    }
    drainListener();
    EXPECT_EQ(peerCount(), 0u);
    EXPECT_EQ(strays_, 0);
}

TEST_F(QUICTransportTest, StrayPreambleIsReportedAndDroppedLeavingOtherSessionsAlone) {
    auto deviceLog = std::make_shared<PeerRecorder>();
    auto device = readySession(SessionPurpose::files, deviceLog);

    struct Case {
        const char* name;
        Bytes preamble;
    };
    const Case cases[] = {{"another magic", preambleBytes(sessionS, 0, "VTZ2")},
                          {"channel byte 3", preambleBytes(sessionS, 3)}};
    int expectedStrays = 0;
    for (const auto& c : cases) {
        auto client = rawClient();
        ASSERT_TRUE(client->waitForReady()) << c.name;
        client->readUntilEnd();
        client->send(c.preamble);
        EXPECT_TRUE(client->waitForEnd()) << c.name;
        EXPECT_EQ(strays_, ++expectedStrays) << c.name;
    }
    EXPECT_EQ(peerCount(), 1u);
    device->send(Message(MessageType::ping, Bytes(8, 9)));
    EXPECT_TRUE(peerLog(0)->waitForMessages(1));
    EXPECT_TRUE(peerLog(0)->failures().empty());
}

TEST_F(QUICTransportTest, SilentOrShortConnectionsAreDroppedAfterFiveSeconds) {
    auto silent = rawClient();
    auto shortOne = rawClient();
    ASSERT_TRUE(silent->waitForReady());
    ASSERT_TRUE(shortOne->waitForReady());
    silent->readUntilEnd();
    shortOne->readUntilEnd();
    const Bytes preamble = preambleBytes(sessionS, 0);
    shortOne->send(Bytes(preamble.begin(), preamble.begin() + 20));
    ASSERT_TRUE(eventually([&] { return clock_->pendingTimers() == 2; }));

    clock_->advance(4900ms);
    EXPECT_FALSE(silent->waitForEnd(100ms));
    EXPECT_FALSE(shortOne->ended());
    clock_->advance(100ms);
    EXPECT_TRUE(silent->waitForEnd());
    EXPECT_TRUE(shortOne->waitForEnd());
    drainListener();
    EXPECT_EQ(strays_, 0);
    EXPECT_EQ(peerCount(), 0u);
}

TEST_F(QUICTransportTest, VideoBeforeControlMakesTheSessionWhichIsReadyOnlyWithControl) {
    auto video = rawClient();
    ASSERT_TRUE(video->waitForReady());
    video->send(preambleBytes(sessionS, 1));
    auto hostLog = peerLog(0);
    ASSERT_EQ(peerCount(), 1u);
    drainListener();
    EXPECT_EQ(hostLog->readies(), 0);

    auto control = rawClient();
    ASSERT_TRUE(control->waitForReady());
    control->send(preambleBytes(sessionS, 0));
    ASSERT_TRUE(hostLog->waitForReady());
    video->send(Message(MessageType::videoFormat, bytesOf("{}")).encoded());
    ASSERT_TRUE(hostLog->waitForMessages(1));
    EXPECT_EQ(hostLog->messages().front().type, MessageType::videoFormat);
    EXPECT_EQ(peerCount(), 1u);
    EXPECT_EQ(peer(0)->sessionID(), sessionS);
}

TEST_F(QUICTransportTest, ALaterConnectionForAChannelReplacesAndCancelsTheEarlierOne) {
    auto first = rawClient();
    ASSERT_TRUE(first->waitForReady());
    first->readUntilEnd();
    first->send(preambleBytes(sessionS, 0));
    auto hostLog = peerLog(0);
    ASSERT_TRUE(hostLog->waitForReady());

    auto second = rawClient();
    ASSERT_TRUE(second->waitForReady());
    second->send(preambleBytes(sessionS, 0));
    EXPECT_TRUE(first->waitForEnd());
    second->send(Message(MessageType::ping, Bytes(8, 1)).encoded());
    ASSERT_TRUE(hostLog->waitForMessages(1));
    EXPECT_TRUE(hostLog->failures().empty());
    EXPECT_EQ(peerCount(), 1u);
    EXPECT_EQ(hostLog->readies(), 1);
}

TEST_F(QUICTransportTest, FramingErrorEndsTheSessionWhichIsThenForgotten) {
    auto client = rawClient();
    ASSERT_TRUE(client->waitForReady());
    client->readUntilEnd();
    Bytes bytes = preambleBytes(sessionS, 0);
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});
    client->send(bytes);
    auto hostLog = peerLog(0);
    ASSERT_TRUE(hostLog->waitForFailure());
    auto error = testing::errorAs<ProtocolError>(hostLog->failures().front());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProtocolError::Kind::unknownMessageType);
    EXPECT_TRUE(client->waitForEnd());

    auto again = rawClient();
    ASSERT_TRUE(again->waitForReady());
    again->send(preambleBytes(sessionS, 0));
    EXPECT_TRUE(peerLog(1)->waitForReady());
    EXPECT_EQ(peerCount(), 2u);
}

TEST_F(QUICTransportTest, StopEndsEverySessionAndEveryConnectionAwaitingItsPreamble) {
    auto deviceLog = std::make_shared<PeerRecorder>();
    auto device = readySession(SessionPurpose::display, deviceLog);
    auto hostLog = peerLog(0);
    // A session is ready with its control channel; its video connection, and the preamble timer the host arms
    // for it, may still be on the way. A message on video has come through that connection.
    device->send(Message(MessageType::videoFormat, bytesOf("{}")));
    ASSERT_TRUE(hostLog->waitForMessages(1));
    const auto timersBefore = clock_->pendingTimers();
    auto waiting = rawClient();
    ASSERT_TRUE(waiting->waitForReady());
    waiting->readUntilEnd();
    ASSERT_TRUE(eventually([&] { return clock_->pendingTimers() == timersBefore + 1; }));

    listener_->stop();
    EXPECT_FALSE(listener_->port());
    ASSERT_TRUE(hostLog->waitForFailure());
    EXPECT_EQ(hostLog->failures().front(), nullptr);
    EXPECT_TRUE(waiting->waitForEnd());
    ASSERT_TRUE(deviceLog->waitForFailure());
    EXPECT_EQ(deviceLog->failures().front(), nullptr);
    EXPECT_EQ(hostLog->failures().size(), 1u);
}

TEST_F(QUICTransportTest, ClientGivesUpAfterTenSecondsExactlyOnce) {
    asio::io_context io;
    asio::ip::udp::socket deaf(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto log = std::make_shared<PeerRecorder>();
    auto device = newDevice(log, {}, deaf.local_endpoint().port());
    device->startAsClient(SessionPurpose::display);
    clock_->advance(9s);
    testing::drain(device->queue());
    EXPECT_TRUE(log->failures().empty());
    clock_->advance(1s);
    ASSERT_TRUE(log->waitForFailure());
    auto error = testing::errorAs<QUICError>(log->failures().front());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QUICError::Kind::timedOut);
    EXPECT_EQ(std::string(error->what()), "no channel connected within 10s");
    device->cancel();
    clock_->advance(20s);
    testing::drain(device->queue());
    EXPECT_EQ(log->failures().size(), 1u);
}

TEST_F(QUICTransportTest, SendAfterCancelIsDroppedAndTheEndIsReportedOnce) {
    auto log = std::make_shared<PeerRecorder>();
    auto device = readySession(SessionPurpose::files, log);
    device->cancel();
    device->send(Message(MessageType::ping, Bytes(8, 0)));
    EXPECT_EQ(device->pendingBytes(), 0);
    ASSERT_TRUE(log->waitForFailure());
    EXPECT_EQ(log->failures().front(), nullptr);
    ASSERT_TRUE(peerLog(0)->waitForFailure());
    EXPECT_EQ(peerLog(0)->failures().front(), nullptr);
    testing::drain(device->queue());
    EXPECT_EQ(log->failures().size(), 1u);
}

TEST_F(QUICTransportTest, FilesSessionSendsTransferChunksOnControlUntilTransferOpens) {
    auto log = std::make_shared<PeerRecorder>();
    auto device = readySession(SessionPurpose::files, log);
    auto hostLog = peerLog(0);
    auto pending = pendingRightAfterSending(*device, Message(MessageType::transferChunk, Bytes(13, 0)));
    EXPECT_GT(pending[Channel::control], 0);
    EXPECT_EQ(pending[Channel::transfer], 0);
    ASSERT_TRUE(hostLog->waitForMessages(1));
    EXPECT_EQ(hostLog->messages().front().type, MessageType::transferChunk);
}

TEST_F(QUICTransportTest, ACancelWhileMessagesArriveIsAnOrderlyEnd) {
    // The owner may cancel from its own thread while the listener's queue is taking a channel's data apart;
    // the session must still end as cancelled, never with an error. The moment that goes wrong is narrow, so
    // data keeps flowing up to the cancel and the test runs many sessions.
    for (std::size_t round = 0; round < 40; ++round) {
        auto log = std::make_shared<PeerRecorder>();
        auto device = readySession(SessionPurpose::files, log, round);
        auto hostLog = peerLog(round);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            for (std::uint8_t i = 0; !stop; ++i) {
                if (device->pendingBytes() < 262'144) device->send(Message(MessageType::ping, Bytes(8, i)));
                else std::this_thread::yield();
            }
        });
        const bool flowing = hostLog->waitForMessages(1000);
        peer(round)->cancel();
        const bool ended = hostLog->waitForFailure();
        stop = true;
        flood.join();
        ASSERT_TRUE(flowing);
        ASSERT_TRUE(ended);
        EXPECT_EQ(hostLog->failures().front(), nullptr)
            << "round " << round << ": " << failureText(hostLog->failures().front());
        device->cancel();
    }
}

TEST(QUICListenerIdentityTest, MakesMissingIdentityAndReplacesADamagedOne) {
    testing::TempFolder folder;
    auto first = QUICListener::make();
    first->start(0, folder.path());
    EXPECT_FALSE(first->identityWasReplaced());
    ASSERT_TRUE(first->fingerprint());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / HostIdentity::keyFileName));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / HostIdentity::certificateFileName));
    first->stop();

    auto same = QUICListener::make();
    same->start(0, folder.path());
    EXPECT_FALSE(same->identityWasReplaced());
    EXPECT_EQ(same->fingerprint(), first->fingerprint());
    same->stop();

    testing::writeText(folder.path() / HostIdentity::keyFileName, "damaged");
    auto replaced = QUICListener::make();
    replaced->start(0, folder.path());
    EXPECT_TRUE(replaced->identityWasReplaced());
    EXPECT_NE(replaced->fingerprint(), first->fingerprint());
}

} // namespace
} // namespace quillmoor
