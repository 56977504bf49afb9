#pragma once

// Internal to the QUIC layer: one ngtcp2 connection with its TLS session. The public methods may be called
// from any thread and hop to the network thread; everything else runs on the network thread, which is the
// only thread that touches ngtcp2 and GnuTLS objects.

#include "platform/quic/QuicConfig.hpp"
#include "platform/quic/QuicConnection.hpp"
#include "platform/quic/ReceiveWindow.hpp"

#include <asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// The length of the connection IDs this side issues, and so of those a datagram to it carries.
inline constexpr std::size_t connectionIDLength = 16;

class QuicEndpointCore;

class QuicConnectionCore : public std::enable_shared_from_this<QuicConnectionCore> {
public:
    using State = QuicConnection::State;

    /// A client connection; its handshake begins with `start`.
    static std::shared_ptr<QuicConnectionCore> makeClient(std::shared_ptr<QuicEndpointCore> endpoint,
                                                          std::string host, std::uint16_t port,
                                                          QuicClientConfig config);
    /// How a client's first Initial packet proved its address, if it did.
    struct Proof {
        /// The connection ID of the client's Initial before a Retry, when the packet carries a Retry token.
        const ngtcp2_cid* retriedFrom = nullptr;
        /// The packet carries a token this endpoint gave the client when it let it in before.
        bool cameBack = false;
    };

    /// A server connection for a client's first Initial packet; nothing when it cannot be made.
    static std::shared_ptr<QuicConnectionCore> accept(const std::shared_ptr<QuicEndpointCore>& endpoint,
                                                      const ngtcp2_pkt_hd& header, const sockaddr_in& from,
                                                      Proof proof);

    QuicConnectionCore(std::shared_ptr<QuicEndpointCore> endpoint, bool isClient);
    ~QuicConnectionCore();

    // Any thread.
    void setStateHandler(QuicConnection::StateHandler handler);
    void start(SerialQueue queue);
    void send(std::vector<std::uint8_t> bytes, QuicConnection::SendCompletion completion);
    void receive(std::size_t minimum, std::size_t maximum, QuicConnection::ReceiveHandler handler);
    void setKeepAlive(std::chrono::milliseconds interval);
    void cancel();
    void giveReturnToken();
    State state() const { return state_.load(); }
    std::uint64_t id() const { return id_; }
    /// The IPv4 address an accepted connection's first packet came from; empty for a client's.
    const std::string& peerAddress() const { return peerAddress_; }
    bool cameBack() const { return cameBack_; }

    // Network thread.
    void readPacket(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);
    /// After a batch of datagrams: hands the reader what they brought in one piece, and answers them.
    void finishReading();
    void flush();
    void resumeSending();
    void closeForShutdown();

    // Called by ngtcp2 and GnuTLS (network thread, inside `readPacket` or `flush`).
    int onHandshakeCompleted();
    int onStreamData(std::uint32_t flags, std::int64_t streamID, const std::uint8_t* data, std::size_t length);
    void onAcked(std::int64_t streamID, std::uint64_t offset, std::uint64_t length);
    void onStreamEnded(std::int64_t streamID);
    void onStreamsAvailable();
    void onStreamUnblocked(std::int64_t streamID);
    int onNewConnectionID(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
    void onConnectionIDRetired(const ngtcp2_cid* cid);
    void onReturnToken(const ngtcp2_vec& token);
    int verifyServer(gnutls_session_t session);
    ngtcp2_conn* connection() { return conn_; }

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::uint64_t end;
        QuicConnection::SendCompletion completion;
    };
    struct ReceiveRequest {
        std::size_t minimum;
        std::size_t maximum;
        QuicConnection::ReceiveHandler handler;
    };

    void beginClient();
    bool setUpTls(gnutls_certificate_credentials_t credentials, const std::string& alpn);
    static ngtcp2_callbacks callbacks(bool isClient);
    ngtcp2_path path() const;

    void handleReadError(int error);
    void handlePeerClose();
    void closeWith(const ngtcp2_connection_close_error& reason, State finalState, std::exception_ptr error);
    void teardown();
    void leaveHandshakeCount();
    void announceReady();
    void emitState(State state, std::exception_ptr error = nullptr);
    void postToOwner(std::function<void()> work);
    void deliverReceived();
    void armTimer();
    void onTimer();
    void onNearExpiry(std::uint64_t expiry);
    void handleExpiry();
    bool writePackets();
    /// Notes a packet from the peer at `now`: after a silence with packets in flight, the peer is back.
    void noticePeer(ngtcp2_tstamp now);
    /// Whether the RTT estimate still carries the silence the peer is back from.
    bool rttCarriesSilence();
    bool sendPacket(const std::uint8_t* data, std::size_t length, std::size_t segment);
    std::size_t gatherOutgoing(ngtcp2_vec* vectors, std::size_t capacity) const;

    std::shared_ptr<QuicEndpointCore> endpoint_;
    const bool isClient_;
    const std::uint64_t id_;
    std::atomic<State> state_{State::setup};
    /// Written once, before the connection is handed on.
    std::string peerAddress_;
    bool cameBack_ = false;

    mutable std::mutex ownerMutex_;
    std::optional<SerialQueue> queue_;
    QuicConnection::StateHandler stateHandler_;

    // Network thread only, from here on.
    std::string host_;
    std::uint16_t remotePort_ = 0;
    QuicClientConfig clientConfig_;
    std::string alpn_;
    sockaddr_in remote_{};
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    gnutls_certificate_credentials_t ownCredentials_ = nullptr;
    ngtcp2_crypto_conn_ref connRef_{};
    std::unique_ptr<asio::steady_timer> timer_;
    std::uint64_t armedExpiry_ = 0;
    bool timerArmed_ = false;
    bool nearExpiryPosted_ = false;
    std::uint64_t nearExpiryHandled_ = 0;
    std::vector<std::string> routes_;
    bool handshakeDone_ = false;
    bool countedHandshake_ = false;
    bool readyAnnounced_ = false;
    bool protocolRefused_ = false;
    bool closed_ = false;
    bool waitingReported_ = false;
    std::chrono::milliseconds keepAlive_{0};
    /// When the peer was last heard from; and while the RTT estimate carries a silence it is back from, when it
    /// came back and the smoothed RTT as the silence left it.
    struct Return {
        ngtcp2_tstamp at;
        ngtcp2_duration smoothed;
    };
    ngtcp2_tstamp lastHeard_ = 0;
    std::optional<Return> rttAtReturn_;

    std::int64_t streamID_ = -1;
    bool streamBlocked_ = false;
    std::deque<Outgoing> outgoing_;
    std::size_t writeIndex_ = 0;
    std::uint64_t queuedEnd_ = 0;
    std::uint64_t writtenOffset_ = 0;
    std::uint64_t ackedOffset_ = 0;
    std::vector<std::uint8_t> blockedPacket_;
    std::size_t blockedSegment_ = 0;

    std::vector<std::uint8_t> received_;
    std::size_t receivedRead_ = 0;
    /// A window that follows the reader, when the owner asked for one.
    std::optional<ReceiveWindow> receiveWindow_;
    bool peerEnded_ = false;
    std::optional<ReceiveRequest> receiveRequest_;
};

} // namespace quillmoor
