// The whole authentication dialogue over the real link: a device pairs with the code the host shows, the
// host raises the session's payload limit, and a later session resumes with the issued credential.

#include "platform/system/UserDefaults.hpp"
#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthError.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/TestFolder.hpp"
#include "testing/TransportTestSupport.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using testing::PeerRecorder;

constexpr std::int64_t authenticatedMaxPayload = 67'108'864;

/// The host's half of the dialogue, as the engine runs it on the listener's queue.
class HostSide {
public:
    HostSide(const std::filesystem::path& folder)
        : pairing_("paired-clients", folder), listener_(QUICListener::make()) {
        listener_->setOnPeer([this](const std::shared_ptr<QUICPeer>& peer) { adopt(peer); });
        listener_->start(0, folder / "host");
    }
    ~HostSide() { listener_->stop(); }

    std::uint16_t port() const { return *listener_->port(); }
    std::string fingerprint() const { return *listener_->fingerprint(); }
    PairedClients& pairing() { return pairing_; }

    /// What the host decided, one entry per session.
    std::vector<bool> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    std::shared_ptr<PeerRecorder> lastLog() {
        std::lock_guard lock(mutex_);
        return logs_.back();
    }

private:
    void adopt(const std::shared_ptr<QUICPeer>& peer) {
        std::weak_ptr<QUICPeer> weak = peer;
        auto challenge = std::make_shared<std::optional<AuthChallenge>>();
        auto log = std::make_shared<PeerRecorder>();
        log->attach(*peer);
        peer->setOnReady([this, weak, challenge] {
            auto peer = weak.lock();
            if (!peer) return;
            *challenge = Authenticator::challenge(fingerprint(), pairing_);
            peer->send(Message(MessageType::authChallenge, (*challenge)->encoded()));
        });
        peer->setOnMessage([this, weak, challenge, log](Message message) {
            auto peer = weak.lock();
            if (!peer) return;
            if (message.type != MessageType::authResponse || !*challenge) {
                log->recordMessage(std::move(message));
                return;
            }
            const auto outcome =
                Authenticator::verify(AuthResponse::decode(message.payload), **challenge, fingerprint(), pairing_);
            // Only an authenticated session may send large frames.
            if (outcome.result.accepted) peer->setMaxIncomingPayload(authenticatedMaxPayload);
            {
                std::lock_guard lock(mutex_);
                outcomes_.push_back(outcome.result.accepted);
            }
            peer->send(Message(MessageType::authResult, outcome.result.encoded()));
        });
        std::lock_guard lock(mutex_);
        logs_.push_back(log);
    }

    PairedClients pairing_;
    std::shared_ptr<QUICListener> listener_;
    std::mutex mutex_;
    std::vector<bool> outcomes_;
    std::vector<std::shared_ptr<PeerRecorder>> logs_;
};

/// The device's half: answers the challenge and takes the result.
class DeviceSide {
public:
    DeviceSide(std::uint16_t port, TrustStore& trust, ClientCredentials& credentials,
               std::optional<std::string> code)
        : peer_(QUICPeer::client("127.0.0.1", port, trust, {}, SerialQueue("com.veltar.quillmoor.test.device"))) {
        std::weak_ptr<QUICPeer> weak = peer_;
        peer_->setOnMessage([this, weak, &credentials, code](Message message) {
            auto peer = weak.lock();
            if (!peer) return;
            try {
                if (message.type == MessageType::authChallenge) {
                    challenge_ = AuthChallenge::decode(message.payload);
                    const auto response =
                        Authenticator::respond(*challenge_, *peer->presentedFingerprint(), "Test Phone", "127.0.0.1",
                                               code, SessionPurpose::display, credentials);
                    peer->send(Message(MessageType::authResponse, response.encoded()));
                } else if (message.type == MessageType::authResult) {
                    Authenticator::accept(AuthResult::decode(message.payload), *challenge_, "127.0.0.1", credentials);
                    finish("accepted");
                }
            } catch (const std::exception& error) {
                finish(error.what());
            }
        });
        peer_->startAsClient(SessionPurpose::display);
    }
    ~DeviceSide() { peer_->cancel(); }

    std::string verdict() {
        auto future = verdict_.get_future();
        if (future.wait_for(testing::patience) != std::future_status::ready) return "no answer";
        return future.get();
    }
    QUICPeer& peer() { return *peer_; }

private:
    void finish(std::string verdict) {
        if (!finished_.exchange(true)) verdict_.set_value(std::move(verdict));
    }

    std::shared_ptr<QUICPeer> peer_;
    std::optional<AuthChallenge> challenge_;
    std::promise<std::string> verdict_;
    std::atomic<bool> finished_{false};
};

TEST(PairingOverQUICTest, PairsWithTheShownCodeThenResumesWithoutIt) {
    testing::TempFolder folder;
    UserDefaults defaults(folder.path() / "device" / "defaults.json");
    TrustStore trust(defaults);
    ClientCredentials credentials("client-credentials", folder.path() / "device");
    HostSide host(folder.path());
    const std::string code = host.pairing().beginPairing(PairingCode::generate());

    {
        DeviceSide device(host.port(), trust, credentials, PairingCode::formatted(code));
        ASSERT_EQ(device.verdict(), "accepted");
        EXPECT_EQ(trust.pin("127.0.0.1"), host.fingerprint());
        ASSERT_TRUE(credentials.credential("127.0.0.1"));
        EXPECT_EQ(credentials.credential("127.0.0.1")->hostFingerprint, host.fingerprint());
        // The authenticated session now takes a frame far above the limit of a new one.
        const Bytes big(1 << 20, 0x42);
        device.peer().send(Message(MessageType::clipboardOffer, big));
        ASSERT_TRUE(host.lastLog()->waitForMessages(1));
        EXPECT_EQ(host.lastLog()->messages().front().payload, big);
        EXPECT_TRUE(host.lastLog()->failures().empty());
    }
    EXPECT_FALSE(host.pairing().activePairingCode());
    EXPECT_EQ(host.pairing().clients().size(), 1u);

    DeviceSide resumed(host.port(), trust, credentials, std::nullopt);
    EXPECT_EQ(resumed.verdict(), "accepted");
    EXPECT_EQ(host.outcomes(), (std::vector{true, true}));
}

TEST(PairingOverQUICTest, ADeviceThatNeverPairedIsToldSoAndCannotSendLargeFrames) {
    testing::TempFolder folder;
    UserDefaults defaults(folder.path() / "device" / "defaults.json");
    TrustStore trust(defaults);
    ClientCredentials credentials("client-credentials", folder.path() / "device");
    HostSide host(folder.path());

    DeviceSide device(host.port(), trust, credentials, std::nullopt);
    EXPECT_EQ(device.verdict(), AuthError::notPaired("127.0.0.1").what());
    device.peer().send(Message(MessageType::clipboardOffer, Bytes(QUICDefaults::unauthenticatedMaxPayload + 1, 1)));
    ASSERT_TRUE(host.lastLog()->waitForFailure());
    EXPECT_TRUE(host.outcomes().empty());
}

} // namespace
} // namespace quillmoor
