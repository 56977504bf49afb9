#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

/// A failure of one QUIC connection or endpoint, as the layers above see it.
class QuicTransportError : public std::runtime_error {
public:
    enum class Kind {
        /// The endpoint could not be made: a bad address, a port in use, unusable credentials. `code` is the
        /// errno when the socket could not be opened or bound, else 0.
        setup,
        /// The TLS handshake ended with an alert (ours or the peer's); `code` is the alert number.
        tlsAlert,
        /// The connection was closed with a QUIC transport error; `code` is its value.
        transport,
        /// The peer closed the connection with an application error; `code` is its value.
        application,
        /// Nothing was heard from the peer within the idle time-out.
        idleTimeout,
        /// The handshake did not complete in time.
        handshakeTimeout,
        /// The peer did not agree on the one application protocol.
        applicationProtocol,
        /// The network refused a datagram; `code` is the errno.
        network,
        /// The connection was already closed when the operation was asked for.
        closed,
    };

    QuicTransportError(Kind kind, std::uint64_t code, const std::string& description)
        : std::runtime_error(description), kind_(kind), code_(code) {}

    static QuicTransportError setup(const std::string& what) { return {Kind::setup, 0, what}; }
    /// The UDP socket for `port` could not be opened or bound (`error` is the errno).
    static QuicTransportError cannotListen(std::uint16_t port, int error);
    static QuicTransportError tlsAlert(std::uint8_t alert, bool byPeer);
    static QuicTransportError transport(std::uint64_t code, bool byPeer);
    static QuicTransportError application(std::uint64_t code);
    static QuicTransportError idleTimeout() { return {Kind::idleTimeout, 0, "the connection timed out"}; }
    static QuicTransportError handshakeTimeout() {
        return {Kind::handshakeTimeout, 0, "the QUIC handshake timed out"};
    }
    static QuicTransportError applicationProtocol() {
        return {Kind::applicationProtocol, 0, "the peer does not speak the application protocol"};
    }
    static QuicTransportError network(int error);
    static QuicTransportError closed() { return {Kind::closed, 0, "the connection is closed"}; }

    Kind kind() const { return kind_; }
    std::uint64_t code() const { return code_; }

private:
    Kind kind_;
    std::uint64_t code_;
};

} // namespace quillmoor
