#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Message.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillmoor {

class TerminalService;

/// One device connection's way into the terminal service: the engine hands it every message the device sends
/// and tells it when the connection is gone. A shell keeps the link while the device is attached and sends
/// through it from the shell's own queue, so `send` and `backlog` must be safe to call from any thread.
class TerminalLink final : public std::enable_shared_from_this<TerminalLink> {
public:
    using Send = std::function<void(Message)>;
    using Backlog = std::function<std::int64_t()>;

    TerminalLink(Bytes clientID, std::string name, Send send, Backlog backlog, std::weak_ptr<TerminalService> service);

    /// True for the four kinds a device sends to the terminal service, also when the payload was ignored or
    /// the device has no shell; false for any other kind and once the service is gone.
    bool handle(const Message& message);

    /// The connection is gone: the device's shell lives on, detached, for the service's lifetime.
    void disconnected();

    const Bytes& clientID() const { return clientID_; }
    const std::string& name() const { return name_; }
    void send(Message message) const { send_(std::move(message)); }
    /// Bytes handed to this connection for sending and not yet sent.
    std::int64_t backlog() const { return backlog_(); }

private:
    Bytes clientID_;
    std::string name_;
    Send send_;
    Backlog backlog_;
    std::weak_ptr<TerminalService> service_;
};

} // namespace quillmoor
