#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/streams/StreamEnd.hpp"
#include "protocol/streams/StreamSink.hpp"
#include "protocol/wire/Message.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace quillmoor {

struct TransferChunk;
struct TransferControl;

/// Receives a connection's incoming streams: checks that chunks arrive in order, writes them into each stream's
/// sink, and gives up on a stream that falls silent. Never calls out while holding its lock.
class StreamInbox : public std::enable_shared_from_this<StreamInbox> {
public:
    using Send = std::function<void(Message)>;

    static std::shared_ptr<StreamInbox> make(Send send, std::shared_ptr<Clock> clock = Clock::system());

    /// Registers stream `id` before the other side can send its first chunk. A registration still open under
    /// the same id is ended with `cancelled`, so every end handler runs exactly once.
    void expect(std::uint32_t id, std::shared_ptr<StreamSink> sink, std::uint64_t offset, Clock::Duration idleTimeout,
                StreamEndHandler onEnd);
    void receive(const TransferChunk& chunk);
    void receive(const TransferControl& control);
    /// Ends stream `id` with `cancelled` and tells the other side.
    void cancel(std::uint32_t id);
    /// Ends every stream with `closed`; later streams end at once. Nothing is sent.
    void close();

private:
    struct Incoming {
        std::shared_ptr<StreamSink> sink;
        std::uint64_t expected;
        std::chrono::system_clock::time_point lastActivity;
        Clock::Duration idleTimeout;
        StreamEndHandler onEnd;
    };

    StreamInbox(Send send, std::shared_ptr<Clock> clock);

    std::shared_ptr<Incoming> take(std::uint32_t id);
    void fail(std::uint32_t id, StreamError error);
    void sendCancel(std::uint32_t id);
    void scheduleIdleCheck(std::uint32_t id, Clock::Duration after);
    void checkIdle(std::uint32_t id, std::chrono::system_clock::time_point due);

    std::mutex lock_;
    std::map<std::uint32_t, std::shared_ptr<Incoming>> streams_;
    bool closed_ = false;
    Send send_;
    std::shared_ptr<Clock> clock_;
    SerialQueue queue_;
};

} // namespace quillmoor
