#pragma once

#include "platform/runtime/SerialQueue.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

class PeerConnection;

/// Accepts plain TCP connections and wraps each in a `PeerConnection` on a queue of its own. The owner sets
/// the connection's handlers in `onConnection`; the connection is started right after.
class PeerListener : public std::enable_shared_from_this<PeerListener> {
public:
    using ConnectionHandler = std::function<void(const std::shared_ptr<PeerConnection>&)>;
    using FailedHandler = std::function<void(std::exception_ptr)>;

    static std::shared_ptr<PeerListener> make();
    ~PeerListener();

    /// Listens on `port` (0: a free one). Throws `std::system_error` when the port cannot be used.
    void start(std::uint16_t port);
    void stop();
    /// The port listened on; nothing when not listening.
    std::optional<std::uint16_t> port() const;

    void setOnConnection(ConnectionHandler handler);
    void setOnFailed(FailedHandler handler);

    struct Impl;

private:
    PeerListener();
    void acceptNext();

    SerialQueue queue_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex lock_;
    ConnectionHandler onConnection_;
    FailedHandler onFailed_;
};

} // namespace quillmoor
