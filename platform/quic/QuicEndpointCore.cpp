#include "platform/quic/QuicEndpointCore.hpp"

#include "platform/quic/NewConnectionLimit.hpp"
#include "platform/quic/QuicConnectionCore.hpp"
#include "platform/quic/QuicTimestamp.hpp"
#include "platform/quic/QuicTransportError.hpp"
#include "platform/quic/SegmentedSend.hpp"

#include <asio/post.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <sys/socket.h>

namespace quillmoor {

namespace {

constexpr int socketBufferBytes = 8 << 20;

void enlargeBuffers(int fd) {
    for (int option : {SO_RCVBUFFORCE, SO_SNDBUFFORCE}) {
        if (setsockopt(fd, SOL_SOCKET, option, &socketBufferBytes, sizeof socketBufferBytes) == 0) continue;
        // Without the privilege the kernel clamps to its configured maximum, which still helps.
        const int fallback = option == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF;
        setsockopt(fd, SOL_SOCKET, fallback, &socketBufferBytes, sizeof socketBufferBytes);
    }
}

} // namespace

QuicEndpointCore::QuicEndpointCore()
    : work_(asio::make_work_guard(io_)), socket_(io_) {}

QuicEndpointCore::~QuicEndpointCore() {
    if (server_ && server_->credentials) gnutls_certificate_free_credentials(server_->credentials);
}

void QuicEndpointCore::start(std::uint16_t port, std::optional<ServerSide> server, const std::string& address) {
    server_ = std::move(server);
    if (gnutls_rnd(GNUTLS_RND_KEY, tokenSecret_.data(), tokenSecret_.size()) != 0)
        throw QuicTransportError::setup("cannot make a key for address validation");
    asio::error_code error;
    const auto bound = address.empty() ? asio::ip::address_v4::any() : asio::ip::make_address_v4(address, error);
    // Asio opens sockets without close-on-exec; a program started meanwhile would hold the port.
    const int fd = error ? -1 : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (!error && fd < 0) throw QuicTransportError::cannotListen(port, errno);
    if (!error) socket_.assign(asio::ip::udp::v4(), fd, error);
    if (error && fd >= 0) ::close(fd);
    if (!error) socket_.bind(asio::ip::udp::endpoint(bound, port), error);
    if (!error) socket_.non_blocking(true, error);
    if (error) throw QuicTransportError::cannotListen(port, error.value());
    enlargeBuffers(socket_.native_handle());
    receiver_.emplace(socket_.native_handle());
    port_ = socket_.local_endpoint().port();
    local_.sin_family = AF_INET;
    local_.sin_port = htons(port_);
    local_.sin_addr.s_addr = htonl(INADDR_ANY);
    waitForDatagrams();
    thread_ = std::thread([this] { io_.run(); });
    heaps_ = std::make_unique<ThreadHeaps::Listing>([this](std::function<void()> work) { post(std::move(work)); });
}

void QuicEndpointCore::shutdown() {
    heaps_.reset();
    if (!thread_.joinable()) return;
    std::promise<void> closed;
    auto done = closed.get_future();
    asio::post(io_, [this, &closed] {
        closeAll();
        closed.set_value();
    });
    done.wait();
    work_.reset();
    io_.stop();
    thread_.join();
}

void QuicEndpointCore::post(std::function<void()> work) { asio::post(io_, std::move(work)); }

void QuicEndpointCore::closeAll() {
    // Each connection tells its peer before the socket goes away.
    auto connections = connections_;
    for (const auto& connection : connections) connection->closeForShutdown();
    stopped_ = true;
    connections_.clear();
    routes_.clear();
    closed_.clear();
    writeWaiters_.clear();
    asio::error_code ignored;
    socket_.close(ignored);
}

void QuicEndpointCore::handshakeEnded(bool completed, const sockaddr_in& from) {
    --handshakesInProgress_;
    if (!completed && server_ && server_->newConnectionLimit)
        server_->newConnectionLimit->takeBack(ntohl(from.sin_addr.s_addr));
}

void QuicEndpointCore::addRoute(const std::string& connectionID,
                                const std::shared_ptr<QuicConnectionCore>& connection) {
    routes_[connectionID] = connection;
}

void QuicEndpointCore::removeRoute(const std::string& connectionID) { routes_.erase(connectionID); }

void QuicEndpointCore::adopt(const std::shared_ptr<QuicConnectionCore>& connection) {
    connections_.insert(connection);
}

void QuicEndpointCore::forget(const std::shared_ptr<QuicConnectionCore>& connection) {
    connections_.erase(connection);
}

int QuicEndpointCore::sendDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& to,
                                   std::size_t segment) {
    if (stopped_) return EBADF;
    const bool segmented = segment > 0 && segment < length;
    if (!segmented) return sendOne(data, length, to, 0);
    if (segmentationOffload_) {
        const int result = sendOne(data, length, to, segment);
        // Kernels or devices without segmentation offload refuse it; send the packets one by one from then on.
        if (result != EIO && result != EINVAL && result != ENOPROTOOPT) return result;
        segmentationOffload_ = false;
    }
    for (std::size_t offset = 0; offset < length; offset += segment) {
        const int result = sendOne(data + offset, std::min(segment, length - offset), to, 0);
        if (result != 0) return result;
    }
    return 0;
}

int QuicEndpointCore::sendOne(const std::uint8_t* data, std::size_t length, const sockaddr_in& to,
                              std::size_t segment) {
    return sendSegmented(socket_.native_handle(), data, length, to, segment);
}

void QuicEndpointCore::waitUntilWritable(const std::shared_ptr<QuicConnectionCore>& connection) {
    writeWaiters_.push_back(connection);
    if (writeWaitArmed_ || stopped_) return;
    writeWaitArmed_ = true;
    socket_.async_wait(asio::ip::udp::socket::wait_write, [self = weak_from_this()](const asio::error_code& error) {
        auto endpoint = self.lock();
        if (!endpoint) return;
        endpoint->writeWaitArmed_ = false;
        if (error || endpoint->stopped_) return;
        auto waiters = std::move(endpoint->writeWaiters_);
        endpoint->writeWaiters_.clear();
        for (const auto& waiter : waiters) {
            if (auto connection = waiter.lock()) connection->resumeSending();
        }
    });
}

void QuicEndpointCore::keepClosing(const std::vector<std::string>& connectionIDs, std::vector<std::uint8_t> packet,
                                   const sockaddr_in& to) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(closed_, [now](const auto& entry) { return entry.second->until <= now; });
    auto closed = std::make_shared<const Closed>(Closed{std::move(packet), to, now + QuicTuning::closingPeriod});
    sendDatagram(closed->packet.data(), closed->packet.size(), to);
    for (const std::string& id : connectionIDs) closed_[id] = closed;
}

bool QuicEndpointCore::answerClosed(const std::string& connectionID) {
    const auto found = closed_.find(connectionID);
    if (found == closed_.end()) return false;
    const auto closed = found->second;
    if (closed->until <= std::chrono::steady_clock::now()) {
        closed_.erase(found);
        return false;
    }
    sendDatagram(closed->packet.data(), closed->packet.size(), closed->to);
    return true;
}

void QuicEndpointCore::waitForDatagrams() {
    socket_.async_wait(asio::ip::udp::socket::wait_read, [self = weak_from_this()](const asio::error_code& error) {
        auto endpoint = self.lock();
        if (!endpoint || endpoint->stopped_) return;
        if (error) {
            endpoint->reportFailure(error);
            return;
        }
        endpoint->readUntilDrained();
    });
}

void QuicEndpointCore::readUntilDrained() {
    if (stopped_) return;
    if (!readDatagrams()) {
        if (!stopped_) waitForDatagrams();
        return;
    }
    // More may be waiting, and the socket signals only new arrivals: read on once the timers and sends already
    // queued have had their turn.
    asio::post(io_, [self = weak_from_this()] {
        if (auto endpoint = self.lock()) endpoint->readUntilDrained();
    });
}

void QuicEndpointCore::reportFailure(const asio::error_code& error) {
    if (error == asio::error::operation_aborted || !server_ || !server_->onFailure) return;
    auto failure = std::make_exception_ptr(QuicTransportError::setup("the UDP socket failed: " + error.message()));
    server_->queue.post([onFailure = server_->onFailure, failure] { onFailure(failure); });
}

bool QuicEndpointCore::readDatagrams() {
    std::vector<std::shared_ptr<QuicConnectionCore>> touched;
    const bool more = receiver_->receiveBatch(
        [&](const std::uint8_t* data, std::size_t length, const sockaddr_in& from) { dispatch(data, length, from, touched); });
    // Deliver and answer a whole batch at once: the reader wakes once for it, and one flush per connection
    // acknowledges many packets together.
    for (const auto& connection : touched) connection->finishReading();
    return more;
}

void QuicEndpointCore::dispatch(const std::uint8_t* data, std::size_t length, const sockaddr_in& from,
                                std::vector<std::shared_ptr<QuicConnectionCore>>& touched) {
    ngtcp2_version_cid ids{};
    const int decoded = ngtcp2_pkt_decode_version_cid(&ids, data, length, connectionIDLength);
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
        if (isServer()) answerVersionNegotiation(data, length, from);
        return;
    }
    if (decoded != 0) return;

    std::shared_ptr<QuicConnectionCore> connection;
    const std::string destination(reinterpret_cast<const char*>(ids.dcid), ids.dcidlen);
    if (auto route = routes_.find(destination); route != routes_.end()) {
        connection = route->second;
    } else if (answerClosed(destination)) {
        return;
    } else if (isServer()) {
        connection = acceptNew(data, length, from);
        if (!connection) return;
    } else {
        return;
    }
    connection->readPacket(data, length, from);
    if (std::find(touched.begin(), touched.end(), connection) == touched.end()) touched.push_back(connection);
}

std::shared_ptr<QuicConnectionCore> QuicEndpointCore::acceptNew(const std::uint8_t* data, std::size_t length,
                                                                const sockaddr_in& from) {
    ngtcp2_pkt_hd header{};
    // Only a client's first Initial packet may open a connection; anything else unknown is dropped.
    if (ngtcp2_accept(&header, data, length) != 0) return nullptr;
    std::optional<ngtcp2_cid> original;
    QuicConnectionCore::Proof proof;
    if (header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        // The client came back with our Retry token: its address is proven, so it is not part of a flood
        // from spoofed addresses and is taken whatever the count. A token that does not check out is dropped.
        original = originalOfRetryToken(header, from);
        if (!original) return nullptr;
        proof.retriedFrom = &*original;
    } else if (isReturnToken(header, from)) {
        // A client let in before, at the same address: it is taken whatever the count and the limit.
        proof.cameBack = true;
    } else if (handshakesInProgress_ >= QuicTuning::maxHandshakesInProgress) {
        answerRetry(header, from);
        return nullptr;
    }
    // Over its address's limit a client hears nothing and sends its first packet again later, as after a loss.
    if (const auto& limit = server_->newConnectionLimit;
        !proof.cameBack && limit && !limit->admits(ntohl(from.sin_addr.s_addr), std::chrono::steady_clock::now()))
        return nullptr;
    return QuicConnectionCore::accept(shared_from_this(), header, from, proof);
}

void QuicEndpointCore::answerRetry(const ngtcp2_pkt_hd& header, const sockaddr_in& from) {
    ngtcp2_cid retryID{};
    retryID.datalen = connectionIDLength;
    if (gnutls_rnd(GNUTLS_RND_NONCE, retryID.data, retryID.datalen) != 0) return;
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    const auto tokenLength = ngtcp2_crypto_generate_retry_token(
        token, tokenSecret_.data(), tokenSecret_.size(), header.version, reinterpret_cast<const ngtcp2_sockaddr*>(&from),
        sizeof from, &retryID, &header.dcid, quicTimestamp());
    if (tokenLength < 0) return;
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    const auto written = ngtcp2_crypto_write_retry(packet, sizeof packet, header.version, &header.scid, &retryID,
                                                   &header.dcid, token, static_cast<std::size_t>(tokenLength));
    if (written > 0) sendDatagram(packet, static_cast<std::size_t>(written), from);
}

std::optional<ngtcp2_cid> QuicEndpointCore::originalOfRetryToken(const ngtcp2_pkt_hd& header,
                                                                 const sockaddr_in& from) const {
    ngtcp2_cid original{};
    const auto lifetime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(QuicTuning::retryTokenLifetime).count();
    if (ngtcp2_crypto_verify_retry_token(&original, header.token.base, header.token.len, tokenSecret_.data(),
                                         tokenSecret_.size(), header.version,
                                         reinterpret_cast<const ngtcp2_sockaddr*>(&from), sizeof from, &header.dcid,
                                         static_cast<ngtcp2_duration>(lifetime), quicTimestamp()) != 0)
        return std::nullopt;
    return original;
}

std::vector<std::uint8_t> QuicEndpointCore::returnTokenFor(const sockaddr_in& to) const {
    std::vector<std::uint8_t> token(NGTCP2_CRYPTO_MAX_REGULAR_TOKENLEN);
    const auto length = ngtcp2_crypto_generate_regular_token(token.data(), tokenSecret_.data(), tokenSecret_.size(),
                                                             reinterpret_cast<const ngtcp2_sockaddr*>(&to), sizeof to,
                                                             quicTimestamp());
    token.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return token;
}

// A token of another kind, one this endpoint did not make, one for another address or one too old is no proof:
// the client is taken as a newcomer.
bool QuicEndpointCore::isReturnToken(const ngtcp2_pkt_hd& header, const sockaddr_in& from) const {
    if (header.token.len == 0 || header.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_REGULAR) return false;
    const auto lifetime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(QuicTuning::returnTokenLifetime).count();
    return ngtcp2_crypto_verify_regular_token(header.token.base, header.token.len, tokenSecret_.data(),
                                              tokenSecret_.size(), reinterpret_cast<const ngtcp2_sockaddr*>(&from),
                                              sizeof from, static_cast<ngtcp2_duration>(lifetime),
                                              quicTimestamp()) == 0;
}

void QuicEndpointCore::answerVersionNegotiation(const std::uint8_t* data, std::size_t length,
                                                const sockaddr_in& from) {
    ngtcp2_version_cid ids{};
    if (ngtcp2_pkt_decode_version_cid(&ids, data, length, connectionIDLength) != NGTCP2_ERR_VERSION_NEGOTIATION)
        return;
    const std::uint32_t supported[] = {NGTCP2_PROTO_VER_V1};
    std::uint8_t random = 0;
    gnutls_rnd(GNUTLS_RND_NONCE, &random, 1);
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    // The answer swaps the IDs: it goes back to the client's source ID from the ID the client aimed at.
    const auto written = ngtcp2_pkt_write_version_negotiation(packet, sizeof packet, random, ids.scid, ids.scidlen,
                                                              ids.dcid, ids.dcidlen, supported, 1);
    if (written > 0) sendDatagram(packet, static_cast<std::size_t>(written), from);
}

} // namespace quillmoor
