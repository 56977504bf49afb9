#pragma once

// A QUIC client written straight on ngtcp2 and GnuTLS, for what the endpoint's own client never does: speak on
// a stream other than the first one, or send the first Initial of a handshake and nothing after it, as a flood
// from spoofed addresses would. It runs on the calling thread; each client has a UDP socket of its own, so the
// server sees a different address for each.

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

class LowLevelQuicClient {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// A client of the server on 127.0.0.1:`port` offering `alpn`; it trusts any certificate.
    LowLevelQuicClient(std::uint16_t port, const std::string& alpn);
    ~LowLevelQuicClient();
    LowLevelQuicClient(const LowLevelQuicClient&) = delete;
    LowLevelQuicClient& operator=(const LowLevelQuicClient&) = delete;

    /// Sends the packet that opens the handshake, and nothing more.
    void sendFirstFlight();
    /// The next datagram from the server as it came; nothing within `limit`.
    std::optional<Bytes> nextDatagram(std::chrono::milliseconds limit);

    /// Runs the connection until its handshake has completed; false when it has not within `limit`.
    bool completeHandshake(std::chrono::milliseconds limit);
    /// Opens bidirectional streams until one has the id `streamID` (those before it stay unused) and sends
    /// `bytes` on it. Once per client: ngtcp2 keeps pointers into the bytes until they are acknowledged.
    bool sendOn(std::int64_t streamID, Bytes bytes, std::chrono::milliseconds limit);
    /// Runs the connection until `count` bytes have arrived on `streamID`; what arrived.
    Bytes receiveOn(std::int64_t streamID, std::size_t count, std::chrono::milliseconds limit);

    // Called by ngtcp2.
    void onStreamData(std::int64_t streamID, const std::uint8_t* data, std::size_t length);
    void onHandshakeCompleted() { handshakeCompleted_ = true; }
    ngtcp2_conn* connection() { return conn_; }

private:
    bool flush();
    bool readFor(std::chrono::milliseconds limit);
    template <class Done>
    [[nodiscard]] bool runUntil(Done done, std::chrono::milliseconds limit);

    int socket_ = -1;
    sockaddr_in local_{};
    sockaddr_in remote_{};
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    ngtcp2_crypto_conn_ref connRef_{};
    std::string alpn_;
    bool handshakeCompleted_ = false;
    std::int64_t sendStream_ = -1;
    Bytes outgoing_;
    std::size_t written_ = 0;
    std::map<std::int64_t, Bytes> received_;
};

} // namespace quillmoor::testing
