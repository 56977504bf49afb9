#pragma once

// Internal to the TCP transport: the Asio side of a `PeerConnection`, shared with the listener that hands
// it an accepted socket. Used only on the connection's queue.

#include "platform/runtime/AsioStrand.hpp"
#include "platform/runtime/TimerHandle.hpp"
#include "protocol/transport/PeerConnection.hpp"
#include "protocol/wire/FrameParser.hpp"

#include <asio/ip/tcp.hpp>

#include <deque>
#include <string>
#include <vector>

namespace quillmoor {

struct PeerConnection::Impl {
    explicit Impl(const SerialQueue& queue) : strand(asioStrand(queue)), socket(strand), resolver(strand) {}

    AsioStrand strand;
    asio::ip::tcp::socket socket;
    asio::ip::tcp::resolver resolver;
    std::string host;
    std::uint16_t port = 0;
    FrameParser parser{1'048'576};
    std::vector<std::uint8_t> readBuffer = std::vector<std::uint8_t>(262'144);
    std::deque<Bytes> outgoing;
    bool writing = false;
    bool connected = false;
    bool cancelled = false;
    bool connectAbandoned = false;
    TimerHandle connectTimer;
};

} // namespace quillmoor
