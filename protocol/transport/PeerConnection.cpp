#include "protocol/transport/PeerConnection.hpp"

#include "protocol/transport/PeerConnectionImpl.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <netinet/tcp.h>
#include <system_error>

namespace quillmoor {

namespace {

constexpr auto connectTimeout = std::chrono::seconds(5);
constexpr int keepAliveIdleSeconds = 2;
constexpr int keepAliveIntervalSeconds = 1;
constexpr int keepAliveProbes = 3;

void applyOptions(asio::ip::tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdleSeconds, sizeof keepAliveIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveIntervalSeconds, sizeof keepAliveIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveProbes, sizeof keepAliveProbes);
}

std::exception_ptr failure(const asio::error_code& error) {
    return std::make_exception_ptr(std::system_error(error));
}

} // namespace


PeerConnection::PeerConnection(SerialQueue queue, std::shared_ptr<Clock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)), impl_(std::make_unique<Impl>(queue_)) {}

PeerConnection::~PeerConnection() { impl_->connectTimer.cancel(); }

std::shared_ptr<PeerConnection> PeerConnection::connect(const std::string& host, std::uint16_t port,
                                                        std::shared_ptr<Clock> clock) {
    std::shared_ptr<PeerConnection> connection(
        new PeerConnection(SerialQueue("com.veltar.quillmoor.net"), std::move(clock)));
    connection->impl_->host = host;
    connection->impl_->port = port;
    return connection;
}

void PeerConnection::start() {
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    // Clock work may outlive everything else: it holds the connection weakly and nothing of the queue.
    impl_->connectTimer = clock_->schedule(connectTimeout, [weak] {
        auto owner = weak.lock();
        if (!owner) return;
        asio::post(owner->impl_->strand, [weak] {
            auto self = weak.lock();
            if (!self || self->impl_->connected || self->impl_->cancelled) return;
            self->impl_->connectAbandoned = true;
            asio::error_code ignored;
            self->impl_->resolver.cancel();
            self->impl_->socket.close(ignored);
            self->report(failure(asio::error::timed_out));
        });
    });
    asio::post(impl_->strand, [self = shared_from_this()] {
        auto& impl = *self->impl_;
        impl.resolver.async_resolve(
            asio::ip::tcp::v4(), impl.host, std::to_string(impl.port),
            [self](const asio::error_code& error, asio::ip::tcp::resolver::results_type results) {
                auto& impl = *self->impl_;
                if (impl.cancelled || impl.connectAbandoned) return;
                if (error) {
                    self->report(failure(error));
                    return;
                }
                asio::async_connect(impl.socket, results,
                                    [self](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
                                        auto& impl = *self->impl_;
                                        if (impl.cancelled || impl.connectAbandoned) return;
                                        if (error) {
                                            self->report(failure(error));
                                            return;
                                        }
                                        self->becameReady();
                                    });
            });
    });
}

void PeerConnection::startAccepted() {
    asio::post(impl_->strand, [self = shared_from_this()] { self->becameReady(); });
}

void PeerConnection::becameReady() {
    if (impl_->cancelled) return;
    impl_->connected = true;
    impl_->connectTimer.cancel();
    applyOptions(impl_->socket);
    announceReady();
    receiveNext();
    writeNext();
}

void PeerConnection::receiveNext() {
    impl_->socket.async_read_some(
        asio::buffer(impl_->readBuffer), [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
            auto& impl = *self->impl_;
            if (impl.cancelled) return;
            if (error) {
                self->report(error == asio::error::eof ? nullptr : failure(error));
                return;
            }
            if (n > 0) {
                impl.parser.setMaxPayload(self->maxIncomingPayload());
                impl.parser.append(ByteView(impl.readBuffer.data(), n));
                try {
                    while (auto message = impl.parser.next()) {
                        self->deliver(std::move(*message));
                        if (impl.cancelled) return;
                    }
                } catch (...) {
                    self->report(std::current_exception());
                    return;
                }
            }
            self->receiveNext();
        });
}

void PeerConnection::send(const Message& message) {
    Bytes frame = message.encoded();
    {
        std::lock_guard guard(pendingLock_);
        pending_ += static_cast<std::int64_t>(frame.size());
    }
    asio::post(impl_->strand, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->impl_->outgoing.push_back(std::move(frame));
        self->writeNext();
    });
}

void PeerConnection::writeNext() {
    auto& impl = *impl_;
    // One write at a time keeps frames whole on the stream.
    if (impl.writing || impl.outgoing.empty() || !impl.connected || impl.cancelled) return;
    impl.writing = true;
    asio::async_write(impl.socket, asio::buffer(impl.outgoing.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          auto& impl = *self->impl_;
                          const auto length = static_cast<std::int64_t>(impl.outgoing.front().size());
                          impl.outgoing.pop_front();
                          impl.writing = false;
                          {
                              std::lock_guard guard(self->pendingLock_);
                              self->pending_ = std::max<std::int64_t>(0, self->pending_ - length);
                          }
                          if (error) {
                              self->report(failure(error));
                              return;
                          }
                          self->announceSent();
                          self->writeNext();
                      });
}

void PeerConnection::cancel() {
    asio::post(impl_->strand, [self = shared_from_this()] {
        auto& impl = *self->impl_;
        impl.cancelled = true;
        impl.connectTimer.cancel();
        asio::error_code ignored;
        impl.resolver.cancel();
        impl.socket.close(ignored);
    });
}

void PeerConnection::report(std::exception_ptr error) {
    if (impl_->cancelled) return;
    announceFailure(error);
}

std::int64_t PeerConnection::pendingBytes() const {
    std::lock_guard guard(pendingLock_);
    return pending_;
}

std::int64_t PeerConnection::pendingBytes(Channel) const { return pendingBytes(); }

std::int64_t PeerConnection::maxIncomingPayload() const {
    std::lock_guard guard(pendingLock_);
    return payloadLimit_;
}

void PeerConnection::setMaxIncomingPayload(std::int64_t limit) {
    std::lock_guard guard(pendingLock_);
    payloadLimit_ = limit;
}

} // namespace quillmoor
