#pragma once

#include "protocol/transport/Channel.hpp"
#include "protocol/wire/Message.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace quillmoor {

/// A connection to one device that carries whole messages, whatever the transport. Handlers are set by the
/// owner before the peer can deliver anything, and run on the transport's queue, never on the caller's
/// thread. `send`, the pending counters and the payload limit may be used from any thread.
class MessagePeer {
public:
    using MessageHandler = std::function<void(Message)>;
    using ReadyHandler = std::function<void()>;
    /// The peer ended; the error is null for an orderly end (the other side finishing, or a cancellation).
    using FailedHandler = std::function<void(std::exception_ptr)>;
    /// Bytes handed to `send` went out: the pending counters have fallen.
    using SentHandler = std::function<void()>;

    virtual ~MessagePeer() = default;

    void setOnMessage(MessageHandler handler);
    void setOnReady(ReadyHandler handler);
    void setOnFailed(FailedHandler handler);
    /// May be set at any time; it runs on whatever thread the transport learns of it.
    void setOnSent(SentHandler handler);
    MessageHandler onMessage() const;
    ReadyHandler onReady() const;
    FailedHandler onFailed() const;

    /// Bytes handed to `send` whose transmission the network has not yet reported as done.
    virtual std::int64_t pendingBytes() const = 0;
    virtual std::int64_t pendingBytes(Channel channel) const = 0;

    /// The largest frame payload accepted from the other side; a larger one ends the peer.
    virtual std::int64_t maxIncomingPayload() const = 0;
    virtual void setMaxIncomingPayload(std::int64_t limit) = 0;

    /// Frames the message and queues it; never blocks, reports nothing.
    virtual void send(const Message& message) = 0;
    virtual void cancel() = 0;

protected:
    void deliver(Message message) const;
    void announceReady() const;
    void announceFailure(std::exception_ptr error) const;
    void announceSent() const;

private:
    mutable std::mutex handlersMutex_;
    MessageHandler onMessage_;
    ReadyHandler onReady_;
    FailedHandler onFailed_;
    SentHandler onSent_;
};

/// The text of a peer's failure, for logs and users; empty for an orderly end.
std::string failureText(std::exception_ptr error);

} // namespace quillmoor
