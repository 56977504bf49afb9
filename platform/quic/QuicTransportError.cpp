#include "platform/quic/QuicTransportError.hpp"

#include <cstring>
#include <string>

namespace quillmoor {

namespace {

std::string hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

} // namespace

QuicTransportError QuicTransportError::tlsAlert(std::uint8_t alert, bool byPeer) {
    return {Kind::tlsAlert, alert,
            std::string(byPeer ? "the peer ended the TLS handshake with alert " : "TLS handshake failed with alert ") +
                std::to_string(alert)};
}

QuicTransportError QuicTransportError::transport(std::uint64_t code, bool byPeer) {
    return {Kind::transport, code,
            std::string(byPeer ? "the peer closed the connection with QUIC error " : "QUIC error ") + hex(code)};
}

QuicTransportError QuicTransportError::application(std::uint64_t code) {
    return {Kind::application, code, "the peer closed the connection with application error " + hex(code)};
}

QuicTransportError QuicTransportError::cannotListen(std::uint16_t port, int error) {
    return {Kind::setup, static_cast<std::uint64_t>(error),
            "cannot listen on UDP port " + std::to_string(port) + ": " + std::strerror(error)};
}

QuicTransportError QuicTransportError::network(int error) {
    return {Kind::network, static_cast<std::uint64_t>(error), std::string("network error: ") + std::strerror(error)};
}

} // namespace quillmoor
