#pragma once

// Internal to the QUIC layer: the network side of an endpoint. Everything here except construction, `start`,
// `shutdown` and `post` runs on the endpoint's network thread.

#include "platform/quic/QuicConfig.hpp"
#include "platform/quic/QuicConnection.hpp"
#include "platform/quic/QuicDatagramReceiver.hpp"
#include "platform/runtime/ThreadHeaps.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillmoor {

class QuicConnectionCore;

class QuicEndpointCore : public std::enable_shared_from_this<QuicEndpointCore> {
public:
    /// The listening side: the credentials and where new connections go.
    struct ServerSide {
        std::string alpn;
        gnutls_certificate_credentials_t credentials = nullptr;
        SerialQueue queue;
        std::function<void(std::shared_ptr<QuicConnection>)> onConnection;
        std::function<void(std::exception_ptr)> onFailure;
        std::chrono::milliseconds idleTimeout = QuicTuning::idleTimeout;
        std::chrono::milliseconds handshakeTimeout = QuicTuning::handshakeTimeout;
        std::shared_ptr<NewConnectionLimit> newConnectionLimit;
    };

    QuicEndpointCore();
    ~QuicEndpointCore();
    QuicEndpointCore(const QuicEndpointCore&) = delete;
    QuicEndpointCore& operator=(const QuicEndpointCore&) = delete;

    /// Binds the socket to the IPv4 `port` and starts the network thread. Throws `QuicTransportError`.
    /// `address` is the IPv4 address to bind; any when empty.
    void start(std::uint16_t port, std::optional<ServerSide> server, const std::string& address = {});
    /// Closes every connection and joins the network thread. Never called on the network thread.
    void shutdown();
    void post(std::function<void()> work);

    asio::io_context& io() { return io_; }
    std::uint16_t port() const { return port_; }
    const sockaddr_in& localAddress() const { return local_; }
    bool isServer() const { return server_.has_value(); }
    const ServerSide& server() const { return *server_; }

    void addRoute(const std::string& connectionID, const std::shared_ptr<QuicConnectionCore>& connection);
    void removeRoute(const std::string& connectionID);
    void adopt(const std::shared_ptr<QuicConnectionCore>& connection);
    void forget(const std::shared_ptr<QuicConnectionCore>& connection);
    /// A server connection's handshake starts or ends (`completed`, or given up); each is called once per
    /// connection. `from` is where the connection came from.
    void handshakeBegan() { ++handshakesInProgress_; }
    void handshakeEnded(bool completed, const sockaddr_in& from);
    /// A token that shows, on a later connection from `to`'s address, that this endpoint let the client in;
    /// empty when none can be made.
    std::vector<std::uint8_t> returnTokenFor(const sockaddr_in& to) const;

    /// Sends one datagram, or several of `segment` bytes each (the last may be shorter) when `segment` is
    /// set: 0 when sent, EAGAIN when the socket is full, another errno on failure.
    int sendDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& to, std::size_t segment = 0);
    /// Calls the connection's `resumeSending` once the socket can take datagrams again.
    void waitUntilWritable(const std::shared_ptr<QuicConnectionCore>& connection);
    /// Sends a closed connection's CONNECTION_CLOSE packet now and again to every packet that still arrives for
    /// one of its `connectionIDs` for a while, as the closing state wants: a close lost in a flood of data
    /// would otherwise leave the other side waiting for its idle time-out.
    void keepClosing(const std::vector<std::string>& connectionIDs, std::vector<std::uint8_t> packet,
                     const sockaddr_in& to);

private:
    void waitForDatagrams();
    void readUntilDrained();
    /// Reads one batch and answers it; true when more may be waiting.
    bool readDatagrams();
    void reportFailure(const asio::error_code& error);
    void dispatch(const std::uint8_t* data, std::size_t length, const sockaddr_in& from,
                  std::vector<std::shared_ptr<QuicConnectionCore>>& touched);
    std::shared_ptr<QuicConnectionCore> acceptNew(const std::uint8_t* data, std::size_t length,
                                                  const sockaddr_in& from);
    void answerVersionNegotiation(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);
    void answerRetry(const ngtcp2_pkt_hd& header, const sockaddr_in& from);
    std::optional<ngtcp2_cid> originalOfRetryToken(const ngtcp2_pkt_hd& header, const sockaddr_in& from) const;
    bool isReturnToken(const ngtcp2_pkt_hd& header, const sockaddr_in& from) const;
    void closeAll();
    /// Answers a packet for a connection that has closed with its close again; false when none closed so.
    bool answerClosed(const std::string& connectionID);
    int sendOne(const std::uint8_t* data, std::size_t length, const sockaddr_in& to, std::size_t segment);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::udp::socket socket_;
    std::thread thread_;
    /// The network thread allocates every datagram batch and connection buffer: its heap is the trimmer's.
    std::unique_ptr<ThreadHeaps::Listing> heaps_;
    std::uint16_t port_ = 0;
    sockaddr_in local_{};
    std::optional<ServerSide> server_;
    bool writeWaitArmed_ = false;
    bool segmentationOffload_ = true;
    bool stopped_ = false;

    struct Closed {
        std::vector<std::uint8_t> packet;
        sockaddr_in to{};
        std::chrono::steady_clock::time_point until;
    };

    std::unordered_map<std::string, std::shared_ptr<QuicConnectionCore>> routes_;
    std::unordered_map<std::string, std::shared_ptr<const Closed>> closed_;
    std::set<std::shared_ptr<QuicConnectionCore>> connections_;
    std::vector<std::weak_ptr<QuicConnectionCore>> writeWaiters_;
    std::optional<QuicDatagramReceiver> receiver_;
    std::size_t handshakesInProgress_ = 0;
    /// Keys the Retry tokens and the tokens of clients let in; a new one per endpoint, so tokens never outlive
    /// it.
    std::array<std::uint8_t, 32> tokenSecret_{};
};

} // namespace quillmoor
