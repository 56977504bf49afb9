#pragma once

#include "platform/quic/QuicConfig.hpp"
#include "platform/quic/QuicConnection.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillmoor {

class QuicEndpointCore;

/// One UDP socket with its own network thread, carrying any number of QUIC connections told apart by their
/// connection IDs. A listening endpoint accepts connections; any endpoint can open client connections.
/// Destroying the endpoint closes its connections and joins the thread.
class QuicEndpoint {
public:
    using ConnectionHandler = std::function<void(std::shared_ptr<QuicConnection>)>;
    using FailureHandler = std::function<void(std::exception_ptr)>;

    /// Listens on the IPv4 `port` (0: a free one). Every connection whose handshake succeeds (TLS 1.3, the
    /// configured protocol) is handed to `onConnection` on `queue`, already ready; its later events run
    /// there too. A failure of the socket later on goes to `onFailure` there. Throws `QuicTransportError`
    /// (kind setup) when the socket or the credentials fail.
    static std::unique_ptr<QuicEndpoint> listen(std::uint16_t port, const QuicServerConfig& config,
                                                SerialQueue queue, ConnectionHandler onConnection,
                                                FailureHandler onFailure = {});

    /// An endpoint for client connections, on a free IPv4 port.
    static std::unique_ptr<QuicEndpoint> client();
    /// The same, its datagrams leaving from `localAddress` (an IPv4 address; any when empty), so that one
    /// machine can be several devices to a host.
    static std::unique_ptr<QuicEndpoint> client(const std::string& localAddress);

    ~QuicEndpoint();
    QuicEndpoint(const QuicEndpoint&) = delete;
    QuicEndpoint& operator=(const QuicEndpoint&) = delete;

    /// A client connection to host:port (an IPv4 address or a name), not started yet.
    std::shared_ptr<QuicConnection> connect(const std::string& host, std::uint16_t port,
                                            const QuicClientConfig& config);

    /// The local UDP port.
    std::uint16_t port() const;

    /// Closes every connection and stops the network thread; the destructor does it too.
    void close();

private:
    explicit QuicEndpoint(std::shared_ptr<QuicEndpointCore> core);
    std::shared_ptr<QuicEndpointCore> core_;
};

} // namespace quillmoor
