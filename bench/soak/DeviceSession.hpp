#pragma once

#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/wire/Message.hpp"
#include "testing/DeviceKeys.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {
class QUICPeer;
}

namespace quillmoor::bench {

/// One session of a device with the host over loopback QUIC, of one purpose: it pairs with a code or resumes
/// with the device's credential, says hello with its features and then hands every message to its client.
class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using Client = std::function<void(const Message&)>;
    /// The session ended (the host closed it, or the network failed); on the connection's queue.
    using Ended = std::function<void()>;

    static std::shared_ptr<DeviceSession> open(std::uint16_t port, testing::DeviceKeys& keys, SessionPurpose purpose,
                                               std::optional<std::string> pairingCode, FeatureSet features,
                                               Client client, Ended ended);
    ~DeviceSession();

    /// Waits for the host's hello; throws when the host refuses or the session ends or `limit` passes first.
    void awaitReady(std::chrono::seconds limit);
    void send(const Message& message);
    std::int64_t pendingBytes() const;
    void close();

private:
    DeviceSession(testing::DeviceKeys& keys, SessionPurpose purpose, std::optional<std::string> pairingCode,
                  FeatureSet features, Client client, Ended ended);
    void received(const Message& message);
    void answer(const AuthChallenge& challenge);
    void finish(std::optional<std::string> failure);

    testing::DeviceKeys& keys_;
    SessionPurpose purpose_;
    std::optional<std::string> pairingCode_;
    FeatureSet features_;
    Client client_;
    Ended ended_;
    std::shared_ptr<QUICPeer> peer_;
    // On the connection's queue only.
    std::optional<AuthChallenge> challenge_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::optional<std::string> failure_;
};

} // namespace quillmoor::bench
