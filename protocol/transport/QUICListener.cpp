#include "protocol/transport/QUICListener.hpp"

#include "platform/crypto/P256Key.hpp"
#include "platform/quic/NewConnectionLimit.hpp"
#include "platform/quic/QuicEndpoint.hpp"
#include "protocol/pairing/FileStore.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/transport/QUICDefaults.hpp"
#include "protocol/transport/QUICPeer.hpp"

#include <algorithm>

namespace quillmoor {

std::shared_ptr<QUICListener> QUICListener::make(std::shared_ptr<Clock> clock) {
    return std::shared_ptr<QUICListener>(new QUICListener(std::move(clock)));
}

QUICListener::QUICListener(std::shared_ptr<Clock> clock)
    : queue_("com.veltar.quillmoor.quiclistener"), clock_(std::move(clock)),
      newConnectionLimit_(std::make_shared<NewConnectionLimit>(QUICDefaults::crowdedConnectionBurst,
                                                               QUICDefaults::crowdedConnectionInterval)) {}

QUICListener::~QUICListener() { stop(); }

void QUICListener::start(std::uint16_t port) {
    start(port, StoreFile::defaultDirectory());
}

void QUICListener::start(std::uint16_t port, const std::filesystem::path& identityDirectory) {
    auto loaded = HostIdentity::loadOrCreate(HostIdentity::label, identityDirectory);
    std::optional<std::string> fingerprint;
    try {
        fingerprint = HostIdentity::fingerprint(loaded.identity);
    } catch (const std::exception&) {
    }
    QuicServerConfig config;
    config.alpn = std::string(QUICDefaults::alpn);
    config.identity.encoding = QuicIdentity::Encoding::der;
    config.identity.certificate = loaded.identity.certificateDer();
    config.identity.privateKey = loaded.identity.privateKey().exportPkcs8Der();
    config.newConnectionLimit = newConnectionLimit_;

    std::weak_ptr<QUICListener> weak = weak_from_this();
    auto listener = QuicEndpoint::listen(
        port, config, queue_,
        [weak](std::shared_ptr<QuicConnection> connection) {
            if (auto self = weak.lock()) self->accept(connection);
        },
        [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            FailedHandler onFailed;
            {
                std::lock_guard guard(self->handlersLock_);
                onFailed = self->onFailed_;
            }
            if (onFailed) onFailed(error);
        });
    std::lock_guard guard(lock_);
    identityWasReplaced_ = loaded.replaced;
    fingerprint_ = fingerprint;
    listener_ = std::move(listener);
}

void QUICListener::stop() {
    std::unique_ptr<QuicEndpoint> listener;
    std::map<Bytes, std::shared_ptr<QUICPeer>> sessions;
    std::map<std::uint64_t, std::shared_ptr<QuicConnection>> awaiting;
    {
        std::lock_guard guard(lock_);
        listener = std::move(listener_);
        sessions.swap(sessions_);
        awaiting.swap(awaitingPreamble_);
    }
    for (auto& [id, peer] : sessions) peer->cancel();
    // Connections that never identified their session would otherwise linger until their time-out.
    for (auto& [id, connection] : awaiting) connection->cancel();
    if (listener) listener->close();
}

void QUICListener::limitNewConnections() { newConnectionLimit_->hold(QUICDefaults::crowdedLimitSpan); }

// MARK: - Accept and preamble

void QUICListener::accept(const std::shared_ptr<QuicConnection>& connection) {
    {
        std::lock_guard guard(lock_);
        awaitingPreamble_[connection->id()] = connection;
    }
    std::weak_ptr<QuicConnection> weakConnection = connection;
    connection->setStateHandler([weakConnection](QuicConnection::State state, std::exception_ptr) {
        if (state != QuicConnection::State::failed) return;
        if (auto connection = weakConnection.lock()) connection->cancel();
    });
    std::weak_ptr<QUICListener> weak = weak_from_this();
    connection->receive(QUICDefaults::preambleSize, QUICDefaults::preambleSize,
                        [weak, weakConnection](Bytes data, bool, std::exception_ptr error) {
                            auto self = weak.lock();
                            auto connection = weakConnection.lock();
                            if (self && connection) self->preambleArrived(connection, data, error != nullptr);
                        });
    const auto id = connection->id();
    // Clock work may outlive everything else: it holds the listener weakly and nothing of its queue.
    clock_->schedule(QUICDefaults::preambleTimeout, [weak, id] {
        auto owner = weak.lock();
        if (!owner) return;
        owner->queue_.post([weak, id] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<QuicConnection> silent;
            {
                std::lock_guard guard(self->lock_);
                auto entry = self->awaitingPreamble_.find(id);
                if (entry == self->awaitingPreamble_.end()) return;
                silent = entry->second;
                self->awaitingPreamble_.erase(entry);
            }
            silent->cancel();
        });
    });
}

void QUICListener::preambleArrived(const std::shared_ptr<QuicConnection>& connection, const Bytes& data,
                                   bool failed) {
    {
        std::lock_guard guard(lock_);
        if (awaitingPreamble_.erase(connection->id()) == 0) return;
    }
    const bool valid = !failed && data.size() == QUICDefaults::preambleSize &&
                       std::equal(QUICDefaults::magic.begin(), QUICDefaults::magic.end(), data.begin()) &&
                       channelFromRaw(data[QUICDefaults::preambleSize - 1]).has_value();
    if (valid) {
        join(connection, Bytes(data.begin() + 4, data.begin() + 4 + QUICDefaults::sessionIDSize),
             data[QUICDefaults::preambleSize - 1]);
        return;
    }
    if (!failed && !data.empty() && data.size() == QUICDefaults::preambleSize) {
        StrayHandler onStray;
        {
            std::lock_guard guard(handlersLock_);
            onStray = onStrayConnection_;
        }
        if (onStray) onStray();
    }
    connection->cancel();
}

void QUICListener::join(const std::shared_ptr<QuicConnection>& connection, Bytes sessionID, std::uint8_t rawChannel) {
    const Channel channel = *channelFromRaw(rawChannel);
    std::shared_ptr<QUICPeer> peer;
    bool isNew = false;
    {
        std::lock_guard guard(lock_);
        auto& slot = sessions_[sessionID];
        if (!slot) {
            slot = QUICPeer::hostSide(sessionID, queue_, QUICDefaults::unauthenticatedMaxPayload,
                                      connection->peerAddress(), connection->cameBack());
            isNew = true;
        }
        peer = slot;
    }
    peer->attach(channel, connection);
    if (isNew) {
        std::weak_ptr<QUICListener> weak = weak_from_this();
        peer->setOnSessionEnded([weak](const std::shared_ptr<QUICPeer>& ended) {
            if (auto self = weak.lock()) self->forgetSession(ended);
        });
        PeerHandler onPeer;
        {
            std::lock_guard guard(handlersLock_);
            onPeer = onPeer_;
        }
        if (onPeer) onPeer(peer);
    }
    peer->startReceiving(channel);
}

void QUICListener::forgetSession(const std::shared_ptr<QUICPeer>& peer) {
    std::lock_guard guard(lock_);
    auto entry = sessions_.find(peer->sessionID());
    if (entry != sessions_.end() && entry->second == peer) sessions_.erase(entry);
}

// MARK: - Accessors

std::optional<std::string> QUICListener::fingerprint() const {
    std::lock_guard guard(lock_);
    return fingerprint_;
}

bool QUICListener::identityWasReplaced() const {
    std::lock_guard guard(lock_);
    return identityWasReplaced_;
}

std::optional<std::uint16_t> QUICListener::port() const {
    std::lock_guard guard(lock_);
    if (!listener_) return std::nullopt;
    return listener_->port();
}

void QUICListener::setOnPeer(PeerHandler handler) {
    std::lock_guard guard(handlersLock_);
    onPeer_ = std::move(handler);
}

void QUICListener::setOnFailed(FailedHandler handler) {
    std::lock_guard guard(handlersLock_);
    onFailed_ = std::move(handler);
}

void QUICListener::setOnStrayConnection(StrayHandler handler) {
    std::lock_guard guard(handlersLock_);
    onStrayConnection_ = std::move(handler);
}

} // namespace quillmoor
