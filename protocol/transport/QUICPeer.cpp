#include "protocol/transport/QUICPeer.hpp"

#include "platform/crypto/SecureRandom.hpp"
#include "platform/quic/QuicEndpoint.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/transport/QUICError.hpp"
#include "protocol/wire/BigEndian.hpp"
#include "protocol/wire/FrameParser.hpp"

#include <algorithm>

namespace quillmoor {

namespace {

constexpr std::int64_t clientPayloadLimit = 67'108'864;
constexpr std::int64_t parserCompactThreshold = 1'048'576;
constexpr std::size_t receiveChunk = 1'048'576;

Bytes preamble(const Bytes& sessionID, Channel channel) {
    Bytes bytes(QUICDefaults::magic.begin(), QUICDefaults::magic.end());
    bytes.insert(bytes.end(), sessionID.begin(), sessionID.end());
    bytes.push_back(rawValue(channel));
    return bytes;
}

std::shared_ptr<FrameParser> newParser() { return std::make_shared<FrameParser>(parserCompactThreshold); }

/// The stream a transfer control ends; nothing for one that does not decode.
std::optional<std::uint32_t> controlledStream(const Message& message) {
    try {
        return TransferControl::decode(message.payload).streamID;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

/// The first host key fingerprint of the session; checked by every later channel's handshake.
struct QUICPeer::PresentedKey {
    std::mutex lock;
    std::optional<std::string> fingerprint;
};

/// Carries a pin mismatch found inside a handshake (on the network thread) to the session.
struct QUICPeer::Refusal {
    std::mutex lock;
    std::function<void(std::exception_ptr)> handler;
    std::exception_ptr pending;

    void report(std::exception_ptr error) {
        std::function<void(std::exception_ptr)> target;
        {
            std::lock_guard guard(lock);
            if (!handler) {
                pending = error;
                return;
            }
            target = handler;
        }
        target(error);
    }
};

QUICPeer::QUICPeer(Bytes sessionID, SerialQueue queue, std::int64_t payloadLimit, std::string address,
                   bool cameBack)
    : queue_(std::move(queue)), sessionID_(std::move(sessionID)), address_(std::move(address)), cameBack_(cameBack),
      payloadLimit_(payloadLimit) {}

QUICPeer::~QUICPeer() {
    connectTimer_.cancel();
    if (network_) network_->close();
}

std::shared_ptr<QUICPeer> QUICPeer::client(Endpoint endpoint, std::string pinnedAs, TrustStore& trustStore,
                                           TrustHandler onTrust, SerialQueue queue, std::shared_ptr<Clock> clock) {
    std::shared_ptr<QUICPeer> peer(
        new QUICPeer(SecureRandom::bytes(QUICDefaults::sessionIDSize), std::move(queue), clientPayloadLimit));
    peer->endpoint_ = std::move(endpoint);
    peer->pinnedIdentity_ = std::move(pinnedAs);
    peer->trustStore_ = &trustStore;
    peer->onTrust_ = std::move(onTrust);
    peer->refusal_ = std::make_shared<Refusal>();
    peer->presented_ = std::make_shared<PresentedKey>();
    peer->clock_ = std::move(clock);
    return peer;
}

std::shared_ptr<QUICPeer> QUICPeer::client(const std::string& host, std::uint16_t port, TrustStore& trustStore,
                                           TrustHandler onTrust, SerialQueue queue, std::shared_ptr<Clock> clock) {
    return client(Endpoint{host, port}, host, trustStore, std::move(onTrust), std::move(queue), std::move(clock));
}

std::shared_ptr<QUICPeer> QUICPeer::hostSide(Bytes sessionID, SerialQueue queue, std::int64_t payloadLimit,
                                             std::string address, bool cameBack) {
    return std::shared_ptr<QUICPeer>(
        new QUICPeer(std::move(sessionID), std::move(queue), payloadLimit, std::move(address), cameBack));
}

void QUICPeer::letIn() {
    std::vector<std::shared_ptr<QuicConnection>> connections;
    {
        std::lock_guard guard(lock_);
        for (const auto& [channel, link] : connections_) connections.push_back(link.connection);
    }
    for (const auto& connection : connections) connection->giveReturnToken();
}

// MARK: - Client

void QUICPeer::startAsClient(SessionPurpose purpose) { startAsClient(opensOnConnect(purpose)); }

void QUICPeer::startAsClient(const std::vector<Channel>& channels) {
    if (!endpoint_) return;
    std::weak_ptr<QUICPeer> weak = weak_from_this();
    if (refusal_) {
        std::exception_ptr already;
        {
            std::lock_guard guard(refusal_->lock);
            // The handshake runs on the network thread; the session ends on its own queue.
            refusal_->handler = [weak, queue = queue_](std::exception_ptr error) mutable {
                queue.post([weak, error] {
                    if (auto peer = weak.lock()) peer->fail(error);
                });
            };
            already = refusal_->pending;
        }
        if (already) {
            fail(already);
            return;
        }
    }
    if (!network_) network_ = QuicEndpoint::client(endpoint_->localAddress);
    for (Channel channel : channels) open(channel);
    // Clock work may outlive everything else: it holds the peer weakly and nothing of its queue.
    connectTimer_ = clock_->schedule(QUICDefaults::connectTimeout, [weak] {
        auto owner = weak.lock();
        if (!owner) return;
        owner->queue_.post([weak] {
            auto peer = weak.lock();
            if (!peer) return;
            bool ready;
            {
                std::lock_guard guard(peer->lock_);
                ready = peer->announcedReady_;
            }
            if (!ready) {
                const double seconds = std::chrono::duration<double>(QUICDefaults::connectTimeout).count();
                peer->fail(std::make_exception_ptr(QUICError::timedOut(seconds)));
            }
        });
    });
}

void QUICPeer::open(Channel channel) {
    if (!endpoint_ || !network_) return;
    // The host check runs inside the handshake on the network thread: it holds only what it needs.
    QuicClientConfig config;
    config.alpn = std::string(QUICDefaults::alpn);
    if (channel == Channel::video)
        config.receiveWindow = {QUICDefaults::videoReceiveWindowFloor, QUICDefaults::videoReceiveWindowSpan};
    if (const auto& tokens = endpoint_->returnTokens) {
        config.returnToken = tokens->of(endpoint_->host);
        config.onReturnToken = [tokens, host = endpoint_->host](std::vector<std::uint8_t> token) {
            tokens->keep(host, std::move(token));
        };
    }
    config.verify = [presented = presented_, refusal = refusal_, store = trustStore_, pin = pinnedIdentity_,
                     onTrust = onTrust_, queue = queue_](std::span<const std::uint8_t> leaf) mutable {
        auto fingerprint = TrustStore::fingerprint({Bytes(leaf.begin(), leaf.end())});
        if (!fingerprint) return false;
        {
            std::lock_guard guard(presented->lock);
            if (!presented->fingerprint) presented->fingerprint = *fingerprint;
            else if (*presented->fingerprint != *fingerprint) return false;
        }
        const auto verdict = store->evaluate(*fingerprint, pin);
        if (onTrust) queue.post([onTrust, verdict] { onTrust(verdict); });
        if (verdict.kind == TrustStore::Verdict::Kind::mismatch) {
            refusal->report(std::make_exception_ptr(QUICError::untrustedHost(verdict.expected, verdict.presented)));
            return false;
        }
        return true;
    };
    auto connection = network_->connect(endpoint_->host, endpoint_->port, config);
    {
        std::lock_guard guard(lock_);
        if (announcedFailure_ || connections_.count(channel)) return;
        connections_[channel] = Link{connection, newParser()};
    }
    std::weak_ptr<QUICPeer> weak = weak_from_this();
    std::weak_ptr<QuicConnection> weakConnection = connection;
    connection->setStateHandler([weak, channel, weakConnection](QuicConnection::State state, std::exception_ptr error) {
        // A cancelled connection may already be out of the session's table, and still ends the session.
        if (auto peer = weak.lock()) peer->onClientState(channel, weakConnection.lock(), static_cast<int>(state), error);
    });
    // The preamble is queued first, so that messages sent while the handshake runs follow it.
    connection->send(preamble(sessionID_, channel));
    connection->start(queue_);
}

void QUICPeer::onClientState(Channel channel, const std::shared_ptr<QuicConnection>& connection, int rawState,
                             std::exception_ptr error) {
    const auto state = static_cast<QuicConnection::State>(rawState);
    StateTextHandler onState;
    {
        std::lock_guard guard(handlersLock_);
        onState = onState_;
    }
    if (onState) onState(std::string(name(channel)) + " " + std::string(name(state)));
    switch (state) {
    case QuicConnection::State::failed: fail(error); break;
    case QuicConnection::State::ready:
        if (!connection || !isCurrent(channel, connection)) break;
        beginChannel(channel, connection);
        break;
    case QuicConnection::State::cancelled: fail(nullptr); break;
    default: break;
    }
}

// MARK: - Host side

void QUICPeer::attach(Channel channel, std::shared_ptr<QuicConnection> connection) {
    std::shared_ptr<QuicConnection> replaced;
    bool ended;
    {
        std::lock_guard guard(lock_);
        ended = announcedFailure_;
        if (!ended) {
            if (auto old = connections_.find(channel); old != connections_.end()) replaced = old->second.connection;
            connections_[channel] = Link{connection, newParser()};
        }
    }
    if (ended) {
        connection->cancel();
        return;
    }
    if (replaced) {
        // The newer connection of the channel wins; the earlier one is closed without ending the session.
        replaced->setStateHandler({});
        replaced->cancel();
    }
    std::weak_ptr<QUICPeer> weak = weak_from_this();
    connection->setStateHandler([weak](QuicConnection::State state, std::exception_ptr error) {
        auto peer = weak.lock();
        if (!peer) return;
        if (state == QuicConnection::State::failed) peer->fail(error);
        if (state == QuicConnection::State::cancelled) peer->fail(nullptr);
    });
}

void QUICPeer::startReceiving(Channel channel) {
    std::shared_ptr<QuicConnection> connection;
    {
        std::lock_guard guard(lock_);
        auto link = connections_.find(channel);
        if (link == connections_.end()) return;
        connection = link->second.connection;
    }
    beginChannel(channel, connection);
}

// MARK: - Channels

void QUICPeer::beginChannel(Channel channel, const std::shared_ptr<QuicConnection>& connection) {
    connection->setKeepAlive(QUICDefaults::keepAliveInterval);
    markReady(channel);
    receiveNext(channel, connection);
}

bool QUICPeer::isCurrent(Channel channel, const std::shared_ptr<QuicConnection>& connection) const {
    std::lock_guard guard(lock_);
    auto link = connections_.find(channel);
    return link != connections_.end() && link->second.connection == connection;
}

void QUICPeer::markReady(Channel channel) {
    bool announce = false;
    {
        std::lock_guard guard(lock_);
        readyChannels_.insert(channel);
        if (!announcedReady_ && readyChannels_.count(Channel::control)) {
            announcedReady_ = true;
            announce = true;
        }
    }
    if (announce) announceReady();
}

void QUICPeer::receiveNext(Channel channel, std::shared_ptr<QuicConnection> connection) {
    std::weak_ptr<QUICPeer> weak = weak_from_this();
    std::weak_ptr<QuicConnection> weakConnection = connection;
    connection->receive(1, receiveChunk,
                        [weak, channel, weakConnection](Bytes data, bool complete, std::exception_ptr error) {
                            auto peer = weak.lock();
                            auto connection = weakConnection.lock();
                            if (!peer || !connection || !peer->isCurrent(channel, connection)) return;
                            if (error) {
                                peer->fail(error);
                                return;
                            }
                            if (!data.empty()) {
                                try {
                                    peer->consume(channel, connection, data);
                                } catch (...) {
                                    peer->fail(std::current_exception());
                                    return;
                                }
                            }
                            if (complete) {
                                peer->fail(nullptr);
                                return;
                            }
                            if (peer->isCurrent(channel, connection)) peer->receiveNext(channel, connection);
                        });
}

void QUICPeer::consume(Channel channel, const std::shared_ptr<QuicConnection>& connection, const Bytes& data) {
    std::shared_ptr<FrameParser> parser;
    std::int64_t limit;
    {
        std::lock_guard guard(lock_);
        // A cancel from another thread may have taken the connection out since its data arrived: the session
        // is ending in order, and the data is no longer anyone's.
        auto link = connections_.find(channel);
        if (link == connections_.end() || link->second.connection != connection) return;
        parser = link->second.parser;
        limit = payloadLimit_;
    }
    parser->setMaxPayload(limit);
    parser->append(data);
    while (auto message = parser->next()) {
        if (message->type == MessageType::transferControl) forgetLane(*message);
        deliver(std::move(*message));
        // A handler may end the session; nothing more is delivered after that.
        if (!isCurrent(channel, connection)) return;
    }
}

// MARK: - Sending

void QUICPeer::send(const Message& message) {
    Channel channel = channelOf(message.type);
    if (message.type == MessageType::transferChunk && message.payload.size() >= TransferChunk::headerSize) {
        ByteReader header(message.payload);
        const bool last = (header.u8(12) & TransferChunk::Flags::last) != 0;
        std::lock_guard guard(lock_);
        channel = lanes_.channelFor(header.u32(0), last, connections_.count(Channel::transfer) > 0);
    } else if (message.type == MessageType::transferControl) {
        forgetLane(message);
    }
    send(message, channel);
}

void QUICPeer::forgetLane(const Message& control) {
    const auto stream = controlledStream(control);
    if (!stream) return;
    std::lock_guard guard(lock_);
    lanes_.forget(*stream);
}

void QUICPeer::send(const Message& message, Channel channel) {
    Bytes frame = message.encoded();
    const auto length = static_cast<std::int64_t>(frame.size());
    std::shared_ptr<QuicConnection> connection;
    Channel target = channel;
    {
        std::lock_guard guard(lock_);
        if (!connections_.count(target)) target = Channel::control;
        auto link = connections_.find(target);
        if (link == connections_.end()) return;
        connection = link->second.connection;
        pending_[target] += length;
    }
    std::weak_ptr<QUICPeer> weak = weak_from_this();
    std::weak_ptr<QuicConnection> weakConnection = connection;
    connection->send(std::move(frame), [weak, weakConnection, target, length](std::exception_ptr error) {
        auto peer = weak.lock();
        if (!peer) return;
        {
            std::lock_guard guard(peer->lock_);
            peer->pending_[target] = std::max<std::int64_t>(0, peer->pending_[target] - length);
        }
        // A connection already taken out of the session (cancelled or replaced) ends nothing by failing.
        auto connection = weakConnection.lock();
        if (error && connection && peer->isCurrent(target, connection)) peer->fail(error);
        if (!error) peer->announceSent();
    });
}

void QUICPeer::cancel() {
    std::map<Channel, Link> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(connections_);
    }
    for (auto& [channel, link] : taken) link.connection->cancel();
}

void QUICPeer::fail(std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        if (announcedFailure_) return;
        announcedFailure_ = true;
    }
    connectTimer_.cancel();
    cancel();
    SessionEndedHandler onSessionEnded;
    {
        std::lock_guard guard(handlersLock_);
        onSessionEnded = onSessionEnded_;
    }
    if (onSessionEnded) onSessionEnded(shared_from_this());
    announceFailure(error);
}

// MARK: - Counters and handlers

std::int64_t QUICPeer::pendingBytes() const {
    std::lock_guard guard(lock_);
    std::int64_t total = 0;
    for (const auto& [channel, bytes] : pending_) total += bytes;
    return total;
}

std::int64_t QUICPeer::pendingBytes(Channel channel) const {
    std::lock_guard guard(lock_);
    auto entry = pending_.find(channel);
    return entry == pending_.end() ? 0 : entry->second;
}

std::int64_t QUICPeer::maxIncomingPayload() const {
    std::lock_guard guard(lock_);
    return payloadLimit_;
}

void QUICPeer::setMaxIncomingPayload(std::int64_t limit) {
    std::lock_guard guard(lock_);
    payloadLimit_ = limit;
}

std::optional<std::string> QUICPeer::presentedFingerprint() const {
    if (!presented_) return std::nullopt;
    std::lock_guard guard(presented_->lock);
    return presented_->fingerprint;
}

void QUICPeer::setOnState(StateTextHandler handler) {
    std::lock_guard guard(handlersLock_);
    onState_ = std::move(handler);
}

void QUICPeer::setOnSessionEnded(SessionEndedHandler handler) {
    std::lock_guard guard(handlersLock_);
    onSessionEnded_ = std::move(handler);
}

} // namespace quillmoor
