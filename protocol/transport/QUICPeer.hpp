#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/ChunkLanes.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/transport/ReturnTokens.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmoor {

class QuicConnection;
class QuicEndpoint;
class FrameParser;

/// One device session carried over one QUIC connection per channel. On a device it is the client: it opens
/// the channels, pins the host's key inside each handshake and gives up when no control channel is ready
/// within 10 seconds. On the host the listener makes one per session and attaches its connections.
/// Every handler runs on the peer's queue; the session ends exactly once.
class QUICPeer final : public MessagePeer, public std::enable_shared_from_this<QUICPeer> {
public:
    using TrustHandler = std::function<void(const TrustStore::Verdict&)>;
    using StateTextHandler = std::function<void(const std::string&)>;
    using SessionEndedHandler = std::function<void(const std::shared_ptr<QUICPeer>&)>;

    /// The host name or address and UDP port a device connects to.
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
        /// The IPv4 address the device's datagrams leave from; any when empty.
        std::string localAddress;
        /// Where the device keeps what hosts give it to show they let it in before; none keeps nothing.
        std::shared_ptr<ReturnTokens> returnTokens;
    };

    /// A device's client peer: a fresh random session id, a 64 MiB payload limit. Nothing is connected yet.
    /// The host key is pinned in `trustStore` under `pinnedAs`; `onTrust` hears each verdict (on `queue`).
    static std::shared_ptr<QUICPeer> client(Endpoint endpoint, std::string pinnedAs, TrustStore& trustStore,
                                            TrustHandler onTrust, SerialQueue queue,
                                            std::shared_ptr<Clock> clock = Clock::system());
    /// The same, pinned under the host text.
    static std::shared_ptr<QUICPeer> client(const std::string& host, std::uint16_t port, TrustStore& trustStore,
                                            TrustHandler onTrust, SerialQueue queue,
                                            std::shared_ptr<Clock> clock = Clock::system());
    /// A host-side peer, made by the listener. `cameBack`: its first connection showed that the host let the
    /// device in before, from the same address.
    static std::shared_ptr<QUICPeer> hostSide(Bytes sessionID, SerialQueue queue, std::int64_t payloadLimit,
                                              std::string address, bool cameBack);

    ~QUICPeer() override;

    /// Opens the channels of `opensOnConnect(purpose)` and starts the 10-second connect timer; does nothing
    /// on a host-side peer.
    void startAsClient(SessionPurpose purpose);
    /// The same for an explicit list of channels.
    void startAsClient(const std::vector<Channel>& channels);
    /// Opens one more channel; does nothing on a host-side peer, for an open channel or after the end.
    void open(Channel channel);

    /// Sends on the message's channel, except that every chunk of a stream goes where its first chunk went.
    void send(const Message& message) override;
    /// Sends on `channel`, or on control when that channel has no connection; drops it without either.
    void send(const Message& message, Channel channel);
    /// Cancels every channel connection; the session then ends with no error.
    void cancel() override;

    std::int64_t pendingBytes() const override;
    std::int64_t pendingBytes(Channel channel) const override;
    std::int64_t maxIncomingPayload() const override;
    void setMaxIncomingPayload(std::int64_t limit) override;

    const Bytes& sessionID() const { return sessionID_; }
    /// On the host: the device's IPv4 address, as its first connection came from it.
    const std::string& address() const { return address_; }
    /// On the host: whether the device showed, before saying anything, that the host let it in before from the
    /// same address.
    bool cameBack() const { return cameBack_; }
    /// On the host: the device is authenticated; it is given what it shows when it comes back from the same
    /// address.
    void letIn();
    /// The first host key fingerprint presented in this session.
    std::optional<std::string> presentedFingerprint() const;
    SerialQueue queue() const { return queue_; }

    void setOnState(StateTextHandler handler);

    /// For the listener: forget the session when it ends.
    void setOnSessionEnded(SessionEndedHandler handler);
    /// For the listener: `connection` becomes this session's connection for `channel`, replacing (and
    /// cancelling) an earlier one.
    void attach(Channel channel, std::shared_ptr<QuicConnection> connection);
    /// For the listener: keep-alive, mark the channel ready, and read.
    void startReceiving(Channel channel);

private:
    struct Link {
        std::shared_ptr<QuicConnection> connection;
        std::shared_ptr<FrameParser> parser;
    };
    struct PresentedKey;
    struct Refusal;

    QUICPeer(Bytes sessionID, SerialQueue queue, std::int64_t payloadLimit, std::string address = {},
             bool cameBack = false);

    bool isCurrent(Channel channel, const std::shared_ptr<QuicConnection>& connection) const;
    void onClientState(Channel channel, const std::shared_ptr<QuicConnection>& connection, int state,
                       std::exception_ptr error);
    void beginChannel(Channel channel, const std::shared_ptr<QuicConnection>& connection);
    void markReady(Channel channel);
    void receiveNext(Channel channel, std::shared_ptr<QuicConnection> connection);
    void consume(Channel channel, const std::shared_ptr<QuicConnection>& connection, const Bytes& data);
    void forgetLane(const Message& control);
    void fail(std::exception_ptr error);

    SerialQueue queue_;
    const Bytes sessionID_;
    const std::string address_;
    const bool cameBack_;
    mutable std::mutex lock_;
    std::map<Channel, Link> connections_;
    std::set<Channel> readyChannels_;
    bool announcedReady_ = false;
    bool announcedFailure_ = false;
    std::map<Channel, std::int64_t> pending_;
    std::int64_t payloadLimit_;
    ChunkLanes lanes_;

    mutable std::mutex handlersLock_;
    StateTextHandler onState_;
    SessionEndedHandler onSessionEnded_;

    // Client side only.
    std::optional<Endpoint> endpoint_;
    std::unique_ptr<QuicEndpoint> network_;
    TrustStore* trustStore_ = nullptr;
    TrustHandler onTrust_;
    std::shared_ptr<Refusal> refusal_;
    std::shared_ptr<PresentedKey> presented_;
    std::string pinnedIdentity_;
    std::shared_ptr<Clock> clock_;
    TimerHandle connectTimer_;
};

} // namespace quillmoor
