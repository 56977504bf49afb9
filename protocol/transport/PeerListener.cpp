#include "protocol/transport/PeerListener.hpp"

#include "platform/runtime/AsioStrand.hpp"
#include "protocol/transport/PeerConnectionImpl.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor {

struct PeerListener::Impl {
    explicit Impl(const SerialQueue& queue) : strand(asioStrand(queue)), acceptor(strand) {}

    AsioStrand strand;
    asio::ip::tcp::acceptor acceptor;
    std::optional<std::uint16_t> port;
};

std::shared_ptr<PeerListener> PeerListener::make() { return std::shared_ptr<PeerListener>(new PeerListener()); }

PeerListener::PeerListener()
    : queue_("com.veltar.quillmoor.listener"), impl_(std::make_unique<Impl>(queue_)) {}

PeerListener::~PeerListener() = default;

void PeerListener::start(std::uint16_t port) {
    auto& acceptor = impl_->acceptor;
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), port);
    try {
        // Close-on-exec from the start, as every descriptor of the process: a program it starts holds none.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        asio::error_code assigned;
        acceptor.assign(endpoint.protocol(), fd, assigned);
        if (assigned) {
            ::close(fd);
            throw std::system_error(assigned);
        }
        acceptor.non_blocking(true);
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const std::system_error&) {
        // Leave the listener as it was, so that another port can be tried.
        asio::error_code ignored;
        acceptor.close(ignored);
        throw;
    }
    {
        std::lock_guard guard(lock_);
        impl_->port = acceptor.local_endpoint().port();
    }
    asio::post(impl_->strand, [self = shared_from_this()] { self->acceptNext(); });
}

// Accepted with accept4, as Asio's accept leaves the socket open across exec.
void PeerListener::acceptNext() {
    if (!impl_->acceptor.is_open()) return;
    impl_->acceptor.async_wait(
        asio::ip::tcp::acceptor::wait_read, [weak = weak_from_this()](asio::error_code error) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            int fd = -1;
            if (!error) {
                fd = ::accept4(self->impl_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
                // A connection that went before it was taken leaves nothing to accept.
                if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) {
                    self->acceptNext();
                    return;
                }
                if (fd < 0) error = asio::error_code(errno, asio::system_category());
            }
            if (error) {
                FailedHandler onFailed;
                {
                    std::lock_guard guard(self->lock_);
                    onFailed = self->onFailed_;
                }
                if (onFailed) onFailed(std::make_exception_ptr(std::system_error(error)));
                return;
            }
            auto connectionQueue = SerialQueue("com.veltar.quillmoor.net");
            std::shared_ptr<PeerConnection> connection(new PeerConnection(connectionQueue, Clock::system()));
            connection->impl_->socket.assign(asio::ip::tcp::v4(), fd);
            ConnectionHandler onConnection;
            {
                std::lock_guard guard(self->lock_);
                onConnection = self->onConnection_;
            }
            if (onConnection) onConnection(connection);
            connection->startAccepted();
            self->acceptNext();
        });
}

void PeerListener::stop() {
    {
        std::lock_guard guard(lock_);
        impl_->port.reset();
    }
    asio::post(impl_->strand, [self = shared_from_this()] {
        asio::error_code ignored;
        self->impl_->acceptor.close(ignored);
    });
}

std::optional<std::uint16_t> PeerListener::port() const {
    std::lock_guard guard(lock_);
    return impl_->port;
}

void PeerListener::setOnConnection(ConnectionHandler handler) {
    std::lock_guard guard(lock_);
    onConnection_ = std::move(handler);
}

void PeerListener::setOnFailed(FailedHandler handler) {
    std::lock_guard guard(lock_);
    onFailed_ = std::move(handler);
}

} // namespace quillmoor
