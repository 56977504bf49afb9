#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmoor {

class NewConnectionLimit;

/// A TLS identity: a certificate and its private key, both DER or both PEM.
struct QuicIdentity {
    enum class Encoding { der, pem };

    std::vector<std::uint8_t> certificate;
    std::vector<std::uint8_t> privateKey;
    Encoding encoding = Encoding::pem;
};

/// Tuning shared by both sides.
struct QuicTuning {
    /// Closes a connection from which nothing was heard for this long (the shorter of both sides' wins).
    static constexpr std::chrono::seconds idleTimeout{30};
    /// Gives up a handshake that has not completed within this time.
    static constexpr std::chrono::seconds handshakeTimeout{10};
    /// Handshakes a listening endpoint carries at once for clients whose address is unproven. Past it a new
    /// client is answered with a Retry, which costs no state and which a spoofed address cannot answer.
    static constexpr std::size_t maxHandshakesInProgress = 64;
    /// How long a closed connection's close is sent again to packets that still arrive for it: past the other
    /// side's keep-alive interval, so that even a quiet side hears of it.
    static constexpr std::chrono::seconds closingPeriod{10};
    /// How long the token of a Retry stays good.
    static constexpr std::chrono::seconds retryTokenLifetime{10};
    /// How long a token given to a client that was let in stays good, for its connections from the same address.
    static constexpr std::chrono::hours returnTokenLifetime{24};
    /// Stream and connection receive windows: large, so one stream can fill a fast link (file copies share it).
    static constexpr std::uint64_t initialStreamWindow = 8u << 20;
    static constexpr std::uint64_t initialConnectionWindow = 16u << 20;
    static constexpr std::uint64_t maxStreamWindow = 32u << 20;
    static constexpr std::uint64_t maxConnectionWindow = 48u << 20;
};

/// A receive window that follows its reader: the server may send as much beyond what this side has read as it
/// read over the last `span`, and never less than `floor`.
struct QuicReceiveWindow {
    std::uint64_t floor = 0;
    std::chrono::milliseconds span{0};
};

/// What a listening endpoint offers. The handshake requires TLS 1.3 and exactly `alpn`; a client that offers
/// another protocol, or none, is refused.
struct QuicServerConfig {
    std::string alpn;
    QuicIdentity identity;
    std::chrono::milliseconds idleTimeout = QuicTuning::idleTimeout;
    std::chrono::milliseconds handshakeTimeout = QuicTuning::handshakeTimeout;
    /// How fast each address may open new connections; none lets every address open as many as it likes.
    std::shared_ptr<NewConnectionLimit> newConnectionLimit;
};

/// Decides, inside the handshake, whether the server's leaf certificate (DER) is the one wanted. Runs on the
/// endpoint's network thread, so it must be quick and must not wait for the connection's own queue.
using QuicCertificateCheck = std::function<bool(std::span<const std::uint8_t> leafCertificate)>;

/// What a client connection offers. An empty `alpn` offers none (only useful to test refusals). Without a
/// `verify` check every server is refused: the client never trusts a certificate it was not asked to trust.
struct QuicClientConfig {
    std::string alpn;
    QuicCertificateCheck verify;
    std::chrono::milliseconds idleTimeout = QuicTuning::idleTimeout;
    /// How far the server may send beyond what this side has read; none leaves the large, growing windows a bulk
    /// copy wants. What a slow reader has not read waits in this window, so one that follows the reader keeps it
    /// young: the server sees the back-pressure and drops what would be stale instead.
    std::optional<QuicReceiveWindow> receiveWindow;
    /// A token the server gave an earlier connection of this client, shown in the first packet so that the
    /// server knows it let this client in before; empty for none.
    std::vector<std::uint8_t> returnToken;
    /// Hears each token the server gives this connection, on the endpoint's network thread: it must be quick.
    std::function<void(std::vector<std::uint8_t>)> onReturnToken;
};

} // namespace quillmoor
