#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class NewConnectionLimit;
class QUICPeer;
class QuicConnection;
class QuicEndpoint;

/// The host's side of the device protocol's transport: listens for QUIC on an IPv4 UDP port with the host's
/// own certificate, reads each connection's 21-byte preamble within 5 seconds and groups the connections of
/// one session into one host-side `QUICPeer`. Everything (acceptance, preambles, timers, every peer and all
/// their handlers) runs on the listener's one queue.
class QUICListener : public std::enable_shared_from_this<QUICListener> {
public:
    using PeerHandler = std::function<void(const std::shared_ptr<QUICPeer>&)>;
    using FailedHandler = std::function<void(std::exception_ptr)>;
    using StrayHandler = std::function<void()>;

    static std::shared_ptr<QUICListener> make(std::shared_ptr<Clock> clock = Clock::system());
    ~QUICListener();

    /// Loads or makes the host identity in the support folder, then listens. Throws the identity's failure
    /// or `QuicTransportError` when the port cannot be used.
    void start(std::uint16_t port);
    /// The same with the identity files in `identityDirectory`.
    void start(std::uint16_t port, const std::filesystem::path& identityDirectory);
    /// Stops listening and cancels every session and every connection still awaiting its preamble.
    void stop();
    /// Strangers crowd the door: for the next minute each address may open only a few new connections at once
    /// and one every two seconds after (`QUICDefaults`), so that those turned away cannot come back at once.
    void limitNewConnections();

    std::optional<std::string> fingerprint() const;
    bool identityWasReplaced() const;
    /// The UDP port listened on (useful after starting on port 0); nothing when not listening.
    std::optional<std::uint16_t> port() const;
    SerialQueue queue() const { return queue_; }

    /// Set before `start`. In it the owner sets the new peer's handlers; its first message is read after.
    void setOnPeer(PeerHandler handler);
    void setOnFailed(FailedHandler handler);
    /// A connection sent 21 bytes that are no valid preamble.
    void setOnStrayConnection(StrayHandler handler);

private:
    explicit QUICListener(std::shared_ptr<Clock> clock);

    void accept(const std::shared_ptr<QuicConnection>& connection);
    void preambleArrived(const std::shared_ptr<QuicConnection>& connection, const Bytes& data, bool failed);
    void join(const std::shared_ptr<QuicConnection>& connection, Bytes sessionID, std::uint8_t channel);
    void forgetSession(const std::shared_ptr<QUICPeer>& peer);

    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
    const std::shared_ptr<NewConnectionLimit> newConnectionLimit_;
    mutable std::mutex lock_;
    std::unique_ptr<QuicEndpoint> listener_;
    std::map<Bytes, std::shared_ptr<QUICPeer>> sessions_;
    std::map<std::uint64_t, std::shared_ptr<QuicConnection>> awaitingPreamble_;
    std::optional<std::string> fingerprint_;
    bool identityWasReplaced_ = false;

    mutable std::mutex handlersLock_;
    PeerHandler onPeer_;
    FailedHandler onFailed_;
    StrayHandler onStrayConnection_;
};

} // namespace quillmoor
