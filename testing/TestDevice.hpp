#pragma once

// A device on the loopback link, built from the protocol library's own client side: it answers the host's
// challenge (as a real device would, or as a test tells it to), keeps every message the host sends and can
// send its own.
#include "platform/system/UserDefaults.hpp"
#include "testing/DeviceKeys.hpp"
#include "testing/HandlerGate.hpp"
#include "testing/QueueHold.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "testing/TransportTestSupport.hpp"
#include "protocol/transport/QUICPeer.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor::testing {

inline const std::string loopbackHost = "127.0.0.1";

class TestDevice : public Monitor {
public:
    /// Makes the answer to a challenge; nothing leaves the device silent.
    using Answer = std::function<std::optional<AuthResponse>(const AuthChallenge&, const std::string& presented)>;
    /// The device's own handling of what the host sends after the verdict (its decoder, terminal or file
    /// client), on the device's queue; the messages are kept as well.
    using Client = std::function<void(const Message&)>;

    /// A real device's answer: pairing with `code`, or resuming without one.
    static Answer answering(DeviceKeys& keys, std::string name, SessionPurpose purpose,
                            std::optional<std::string> code = std::nullopt) {
        return [&keys, name, purpose, code](const AuthChallenge& challenge, const std::string& presented) {
            return std::optional(Authenticator::respond(challenge, presented, name, loopbackHost, code, purpose,
                                                        keys.credentials()));
        };
    }
    static Answer silent() {
        return [](const AuthChallenge&, const std::string&) { return std::optional<AuthResponse>(); };
    }

    /// `from`: the loopback address the device's datagrams leave from; 127.0.0.1 when empty.
    static std::shared_ptr<TestDevice> connect(std::uint16_t port, DeviceKeys& keys, SessionPurpose purpose,
                                               Answer answer, Client client = {}, std::string from = {}) {
        auto device = std::shared_ptr<TestDevice>(new TestDevice());
        device->keys_ = &keys;
        device->answer_ = std::move(answer);
        device->client_ = std::move(client);
        device->peer_ =
            QUICPeer::client(QUICPeer::Endpoint{loopbackHost, port, std::move(from), keys.returnTokens()}, loopbackHost,
                             keys.trust(), {}, SerialQueue("com.veltar.quillmoor.test.device"));
        std::shared_ptr<testing::HandlerGate> gate = device->gate_;
        TestDevice* self = device.get();
        device->peer_->setOnMessage([gate, self](Message message) {
            gate->pass([&] { self->received(std::move(message)); });
        });
        device->peer_->setOnFailed([gate, self](std::exception_ptr) {
            gate->pass([&] { self->update([&] { self->ended_ = true; }); });
        });
        device->peer_->startAsClient(purpose);
        return device;
    }
    /// Once this returns no handler of the device runs any more, so the keys it stores into (and the test's
    /// folder under them) may go right after it.
    ~TestDevice() {
        gate_->close();
        peer_->cancel();
    }

    /// The host's verdict, once it has come.
    [[nodiscard]] std::optional<AuthResult> awaitResult() {
        if (!waitUntil([&] { return result_.has_value() || ended_; })) return std::nullopt;
        std::lock_guard lock(mutex_);
        return result_;
    }
    /// The host's verdict if it has come; does not wait (for tests whose thread must keep serving an event loop).
    std::optional<AuthResult> result() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    /// Every message of `type` the host has sent after the verdict so far; does not wait.
    std::vector<Message> messages(MessageType type) {
        std::lock_guard lock(mutex_);
        return keptOfType(type);
    }
    /// Every message the host has sent after the verdict so far, in order.
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    /// The first message of `type` the host sent after the verdict.
    [[nodiscard]] std::optional<Message> awaitMessage(MessageType type) {
        std::optional<Message> found;
        const bool arrived = waitUntil([&] {
            for (const Message& message : messages_)
                if (message.type == type) found = message;
            return found.has_value();
        });
        return arrived ? found : std::nullopt;
    }
    /// Every message of `type` the host sent after the verdict, once there are at least `count`; what there is
    /// when they do not come within the limit.
    [[nodiscard]] std::vector<Message> awaitMessages(MessageType type, std::size_t count) {
        std::vector<Message> found;
        const auto enough = [&] {
            found = keptOfType(type);
            return found.size() >= count;
        };
        if (waitUntil(enough, std::chrono::seconds(60))) return found;
        return messages(type);
    }
    /// Whether the host sent its challenge: it counted this connection as authenticating.
    [[nodiscard]] bool awaitChallenge() { return waitUntil([&] { return challenged_ || ended_; }) && sawChallenge(); }
    bool sawChallenge() {
        std::lock_guard lock(mutex_);
        return challenged_;
    }
    [[nodiscard]] bool awaitEnd() { return waitUntil([&] { return ended_; }); }
    bool hasEnded() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    /// Holds the queue the device reads on: once the hold runs the device takes nothing more the host sends,
    /// which piles up in its transport and then in the host's, until the hold is released.
    std::unique_ptr<QueueHold> holdReading() { return std::make_unique<QueueHold>(peer_->queue()); }
    void send(const Message& message) { peer_->send(message); }
    /// What the device has queued and not yet sent, as a stream layer's backlog.
    std::int64_t pendingBytes() const { return peer_->pendingBytes(); }
    void cancel() { peer_->cancel(); }
    /// From now on the host's messages after the verdict go to `handler`, on the device's queue, and are not kept.
    void setOnMessage(std::function<void(const Message&)> handler) {
        update([&] { onMessage_ = std::move(handler); });
    }

private:
    TestDevice() = default;

    /// Under `mutex_`.
    std::vector<Message> keptOfType(MessageType type) const {
        std::vector<Message> found;
        for (const Message& message : messages_)
            if (message.type == type) found.push_back(message);
        return found;
    }

    void received(Message message) {
        if (message.type == MessageType::authChallenge) return answerChallenge(message);
        if (message.type == MessageType::authResult) return takeResult(message);
        if (client_) client_(message);
        std::function<void(const Message&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = onMessage_;
        }
        if (handler) return handler(message);
        update([&] { messages_.push_back(std::move(message)); });
    }
    void answerChallenge(const Message& message) {
        challenge_ = AuthChallenge::decode(message.payload);
        update([&] { challenged_ = true; });
        if (auto response = answer_(*challenge_, peer_->presentedFingerprint().value_or("")))
            peer_->send(Message(MessageType::authResponse, response->encoded()));
    }
    void takeResult(const Message& message) {
        auto result = AuthResult::decode(message.payload);
        // Stores what a pairing issued, as a device does; a refusal is only recorded.
        if (result.accepted) Authenticator::accept(result, *challenge_, loopbackHost, keys_->credentials());
        update([&] { result_ = std::move(result); });
    }

    /// What the peer's handlers reach the device through.
    std::shared_ptr<testing::HandlerGate> gate_ = std::make_shared<testing::HandlerGate>();
    DeviceKeys* keys_ = nullptr;
    Answer answer_;
    Client client_;
    std::shared_ptr<QUICPeer> peer_;
    std::optional<AuthChallenge> challenge_;
    std::optional<AuthResult> result_;
    std::vector<Message> messages_;
    std::function<void(const Message&)> onMessage_;
    bool challenged_ = false;
    bool ended_ = false;
};

} // namespace quillmoor::testing
