#pragma once

#include "platform/runtime/SerialQueue.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace quillmoor {

class QuicConnectionCore;

/// One QUIC connection seen as one reliable byte stream in each direction (the client-opened bidirectional
/// stream 0). Every handler runs on the connection's serial queue, never on the endpoint's network thread.
/// Methods may be called from any thread.
class QuicConnection {
public:
    enum class State { setup, preparing, waiting, ready, failed, cancelled };

    /// A state change; the error is set for `failed` and `waiting`.
    using StateHandler = std::function<void(State, std::exception_ptr)>;
    /// Received bytes, whether the peer has ended its side (no more bytes will come), or an error.
    using ReceiveHandler = std::function<void(std::vector<std::uint8_t>, bool, std::exception_ptr)>;
    /// The peer has acknowledged every byte of one send, or the send failed.
    using SendCompletion = std::function<void(std::exception_ptr)>;

    explicit QuicConnection(std::shared_ptr<QuicConnectionCore> core);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    /// Replaces the state handler; later state changes go to the new one.
    void setStateHandler(StateHandler handler);

    /// A client connection starts its handshake and reports its states on `queue`. A server connection is
    /// handed over already ready, on the listener's queue; starting it only changes the queue.
    void start(SerialQueue queue);

    /// Queues `bytes` behind everything sent before (also before the connection is ready); `completion`
    /// runs once the peer acknowledged them, or with an error when the connection is already closed.
    void send(std::vector<std::uint8_t> bytes, SendCompletion completion = {});

    /// Asks for between `minimum` and `maximum` bytes. The handler runs once, when at least `minimum` bytes
    /// are there or the peer has ended the stream. One request at a time.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler);

    /// Sends a keep-alive after this much silence (zero turns it off).
    void setKeepAlive(std::chrono::milliseconds interval);

    /// Closes the connection at once (telling the peer); reports `cancelled`. Pending receives and sends are
    /// dropped without a call.
    void cancel();

    State state() const;
    /// A number unique among the connections of this process.
    std::uint64_t id() const;
    /// The IPv4 address an accepted connection came from; empty for a client's.
    std::string peerAddress() const;
    /// Whether an accepted connection's client showed a token this endpoint gave it at the same address: it
    /// was let in before.
    bool cameBack() const;
    /// An accepted connection's client is let in: it is given a token to show when it connects again from the
    /// same address. Does nothing on a client's connection.
    void giveReturnToken();

private:
    std::shared_ptr<QuicConnectionCore> core_;
};

std::string_view name(QuicConnection::State state);

} // namespace quillmoor
