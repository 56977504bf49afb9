#pragma once

// Shared by the transport tests: a recorder of what a peer reports, and a raw QUIC client that speaks
// below the peer layer (its own preambles, its own protocol offer).

#include "platform/quic/QuicEndpoint.hpp"
#include "platform/runtime/Await.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "testing/Eventually.hpp"
#include "testing/Monitor.hpp"
#include "testing/Patience.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace quillmoor::testing {

using namespace std::chrono_literals;

/// Everything a peer reported, in order, with waits.
class PeerRecorder : public Monitor, public std::enable_shared_from_this<PeerRecorder> {
public:
    void attach(MessagePeer& peer) {
        std::weak_ptr<PeerRecorder> weak = shared_from_this();
        peer.setOnMessage([weak](Message message) {
            if (auto self = weak.lock()) self->update([&] { self->messages_.push_back(std::move(message)); });
        });
        peer.setOnReady([weak] {
            if (auto self = weak.lock()) self->update([&] { ++self->readies_; });
        });
        peer.setOnFailed([weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->update([&] { self->failures_.push_back(error); });
        });
    }

    /// For owners that handle some messages themselves and pass the rest on.
    void recordMessage(Message message) {
        update([&] { messages_.push_back(std::move(message)); });
    }

    [[nodiscard]] bool waitForMessages(std::size_t count) { return waitUntil([&] { return messages_.size() >= count; }); }
    [[nodiscard]] bool waitForReady() { return waitUntil([&] { return readies_ > 0; }); }
    [[nodiscard]] bool waitForFailure() { return waitUntil([&] { return !failures_.empty(); }); }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int readies() const {
        std::lock_guard lock(mutex_);
        return readies_;
    }
    std::vector<std::exception_ptr> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    std::vector<Message> messages_;
    int readies_ = 0;
    std::vector<std::exception_ptr> failures_;
};

/// One QUIC connection made by hand, for what a well-behaved client never does.
class RawQuicClient : public Monitor, public std::enable_shared_from_this<RawQuicClient> {
public:
    static std::shared_ptr<RawQuicClient> connect(QuicEndpoint& endpoint, std::uint16_t port, std::string alpn) {
        auto client = std::shared_ptr<RawQuicClient>(new RawQuicClient());
        QuicClientConfig config{std::move(alpn), [](std::span<const std::uint8_t>) { return true; }};
        client->connection_ = endpoint.connect("127.0.0.1", port, config);
        std::weak_ptr<RawQuicClient> weak = client;
        client->connection_->setStateHandler([weak](QuicConnection::State state, std::exception_ptr) {
            auto self = weak.lock();
            if (!self) return;
            self->update([&] {
                if (state == QuicConnection::State::ready) self->ready_ = true;
                if (state == QuicConnection::State::failed || state == QuicConnection::State::cancelled)
                    self->ended_ = true;
            });
        });
        client->connection_->start(client->queue_);
        return client;
    }

    [[nodiscard]] bool waitForReady() { return waitUntil([&] { return ready_ || ended_; }) && ready_; }
    [[nodiscard]] bool waitForEnd(std::chrono::milliseconds limit = patience) {
        return waitUntil([&] { return ended_; }, limit);
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    void send(Bytes bytes) { connection_->send(std::move(bytes)); }
    /// Reads everything until the host ends the connection; the end counts as `ended`.
    void readUntilEnd() {
        std::weak_ptr<RawQuicClient> weak = shared_from_this();
        connection_->receive(1, 262144, [weak](Bytes data, bool complete, std::exception_ptr) {
            auto self = weak.lock();
            if (!self) return;
            self->update([&] { self->received_.insert(self->received_.end(), data.begin(), data.end()); });
            if (complete) self->update([&] { self->ended_ = true; });
            else self->readUntilEnd();
        });
    }
    Bytes received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    QuicConnection& connection() { return *connection_; }

private:
    RawQuicClient() = default;

    SerialQueue queue_{"com.veltar.quillmoor.test.raw"};
    std::shared_ptr<QuicConnection> connection_;
    bool ready_ = false;
    bool ended_ = false;
    Bytes received_;
};

inline Bytes preambleBytes(const Bytes& sessionID, std::uint8_t channel, std::string_view magic = "VTZ1") {
    Bytes bytes(magic.begin(), magic.end());
    bytes.insert(bytes.end(), sessionID.begin(), sessionID.end());
    bytes.push_back(channel);
    return bytes;
}

/// Runs everything handed to `queue` so far.
inline void drain(SerialQueue queue) { runAndWait(queue, [] {}); }

template <class Error>
std::optional<Error> errorAs(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace quillmoor::testing
