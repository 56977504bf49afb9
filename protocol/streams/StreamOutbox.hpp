#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/streams/StreamEnd.hpp"
#include "protocol/streams/StreamSource.hpp"
#include "protocol/wire/Message.hpp"

#include <list>
#include <memory>

namespace quillmoor {

/// Sends a connection's outgoing streams as transfer chunks: streams take turns chunk by chunk, nothing is sent
/// while the transport's backlog is full, and an optional byte rate paces the sending. All state lives on the
/// outbox's own queue; the public operations only enqueue work.
class StreamOutbox : public std::enable_shared_from_this<StreamOutbox> {
public:
    using Send = std::function<void(Message)>;
    using Backlog = std::function<std::int64_t()>;

    static std::shared_ptr<StreamOutbox> make(Send send, Backlog backlog, std::shared_ptr<Clock> clock = Clock::system());

    /// Starts sending `source` from `offset` under `id` (ended at once with `closed` after `close`).
    void start(std::shared_ptr<StreamSource> source, std::uint32_t id, std::uint64_t offset, StreamEndHandler onEnd);
    /// Ends the outgoing stream `id` with `cancelled`, without telling the other side.
    void cancel(std::uint32_t id);
    /// Ends every stream with `closed`; later streams end at once. Nothing is sent.
    void close();

    /// The pacing limit in bytes per second (waits for the queue).
    std::optional<std::int64_t> bytesPerSecond();
    /// Absent stops pacing; otherwise at least 1.
    void setBytesPerSecond(std::optional<std::int64_t> limit);

    const SerialQueue& queue() const { return queue_; }

private:
    struct Outgoing {
        std::uint32_t id;
        std::shared_ptr<StreamSource> source;
        std::uint64_t offset;
        StreamEndHandler onEnd;
    };

    StreamOutbox(Send send, Backlog backlog, std::shared_ptr<Clock> clock);

    void pump();
    void schedulePump(Clock::TimePoint deadline);
    std::int64_t sendChunk(Outgoing& stream);
    void end(std::uint32_t id, std::optional<StreamError> error, bool tellOtherSide);

    Send send_;
    Backlog backlog_;
    std::shared_ptr<Clock> clock_;
    SerialQueue queue_;
    std::list<Outgoing> active_;
    std::size_t turn_ = 0;
    bool pumping_ = false;
    bool closed_ = false;
    std::optional<std::int64_t> limit_;
    Clock::TimePoint nextSend_;
};

} // namespace quillmoor
