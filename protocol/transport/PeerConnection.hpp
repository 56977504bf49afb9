#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/transport/MessagePeer.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace quillmoor {

/// A `MessagePeer` over one plain TCP connection: no TLS, no channels, no preamble; frames follow each other
/// from the first byte. Unlike the QUIC peer it has no once-only guard: `onFailed` comes for every failure it
/// sees, and the owner cancels it after the first.
class PeerConnection final : public MessagePeer, public std::enable_shared_from_this<PeerConnection> {
public:
    /// A new connection to host:port on a queue of its own; nothing happens before `start`. Connecting gives
    /// up after 5 seconds.
    static std::shared_ptr<PeerConnection> connect(const std::string& host, std::uint16_t port,
                                                   std::shared_ptr<Clock> clock = Clock::system());
    ~PeerConnection() override;

    /// Connects; `onReady` once connected, then messages as they arrive.
    void start();

    void send(const Message& message) override;
    /// Closes the connection without calling any handler for it.
    void cancel() override;

    std::int64_t pendingBytes() const override;
    /// The single count of the connection, whatever the channel.
    std::int64_t pendingBytes(Channel channel) const override;
    std::int64_t maxIncomingPayload() const override;
    void setMaxIncomingPayload(std::int64_t limit) override;

    SerialQueue queue() const { return queue_; }

    struct Impl;

private:
    friend class PeerListener;
    PeerConnection(SerialQueue queue, std::shared_ptr<Clock> clock);

    /// For the listener: an accepted socket; reports ready and starts reading.
    void startAccepted();
    void becameReady();
    void receiveNext();
    void writeNext();
    void report(std::exception_ptr error);

    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex pendingLock_;
    std::int64_t pending_ = 0;
    std::int64_t payloadLimit_ = 67'108'864;
};

} // namespace quillmoor
