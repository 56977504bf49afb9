#include "bench/soak/DeviceSession.hpp"

#include "platform/runtime/SerialQueue.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/transport/QUICPeer.hpp"

#include <stdexcept>

namespace quillmoor::bench {

namespace {

const std::string hostAddress = "127.0.0.1";
const std::string deviceName = "Soak Bench";

} // namespace

DeviceSession::DeviceSession(testing::DeviceKeys& keys, SessionPurpose purpose, std::optional<std::string> pairingCode,
                             FeatureSet features, Client client, Ended ended)
    : keys_(keys), purpose_(purpose), pairingCode_(std::move(pairingCode)), features_(std::move(features)),
      client_(std::move(client)), ended_(std::move(ended)) {}

DeviceSession::~DeviceSession() { close(); }

std::shared_ptr<DeviceSession> DeviceSession::open(std::uint16_t port, testing::DeviceKeys& keys, SessionPurpose purpose,
                                                   std::optional<std::string> pairingCode, FeatureSet features,
                                                   Client client, Ended ended) {
    auto session = std::shared_ptr<DeviceSession>(
        new DeviceSession(keys, purpose, std::move(pairingCode), std::move(features), std::move(client), std::move(ended)));
    std::weak_ptr<DeviceSession> weak = session;
    session->peer_ = QUICPeer::client(hostAddress, port, keys.trust(), {}, SerialQueue("com.veltar.quillmoor.bench.soak"));
    session->peer_->setOnMessage([weak](Message message) {
        if (auto self = weak.lock()) self->received(message);
    });
    session->peer_->setOnFailed([weak](std::exception_ptr) {
        if (auto self = weak.lock()) self->finish("the session ended");
    });
    session->peer_->startAsClient(purpose);
    return session;
}

void DeviceSession::awaitReady(std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, limit, [&] { return ready_ || failure_; }))
        throw std::runtime_error("the host did not answer the hello");
    if (failure_) throw std::runtime_error(*failure_);
}

void DeviceSession::send(const Message& message) { peer_->send(message); }

std::int64_t DeviceSession::pendingBytes() const { return peer_->pendingBytes(); }

void DeviceSession::close() { peer_->cancel(); }

void DeviceSession::received(const Message& message) {
    try {
        switch (message.type) {
        case MessageType::authChallenge: answer(AuthChallenge::decode(message.payload)); return;
        case MessageType::authResult: {
            const AuthResult result = AuthResult::decode(message.payload);
            if (!result.accepted) return finish("the host refused: " + result.reason.value_or(""));
            Authenticator::accept(result, *challenge_, hostAddress, keys_.credentials());
            peer_->send(Message(MessageType::hello, ClientHello(1, deviceName, "Linux", {VideoProfile::universal()},
                                                                1920, 1080, features_)
                                                        .encoded()));
            return;
        }
        case MessageType::serverHello: {
            std::lock_guard guard(lock_);
            ready_ = true;
            changed_.notify_all();
            return;
        }
        default: client_(message);
        }
    } catch (const std::exception& error) {
        finish(error.what());
    }
}

void DeviceSession::answer(const AuthChallenge& challenge) {
    challenge_ = challenge;
    const auto response = Authenticator::respond(challenge, peer_->presentedFingerprint().value_or(""), deviceName,
                                                 hostAddress, pairingCode_, purpose_, keys_.credentials());
    peer_->send(Message(MessageType::authResponse, response.encoded()));
}

void DeviceSession::finish(std::optional<std::string> failure) {
    {
        std::lock_guard guard(lock_);
        if (!failure_) failure_ = std::move(failure);
        changed_.notify_all();
    }
    if (ended_) ended_();
}

} // namespace quillmoor::bench
