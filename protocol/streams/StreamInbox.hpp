#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/streams/StreamEnd.hpp"
#include "protocol/streams/StreamSink.hpp"
#include "protocol/wire/Message.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

struct TransferControl;

/// Receives a connection's incoming streams: writes each stream's chunks into its sink in offset order, and
/// gives up on a stream that falls silent. A chunk that arrives ahead of the ones before it (they may travel on
/// another connection) is held until the gap fills, up to a bound per stream. Never calls out while holding its
/// lock.
class StreamInbox : public std::enable_shared_from_this<StreamInbox> {
public:
    using Send = std::function<void(Message)>;

    static std::shared_ptr<StreamInbox> make(Send send, std::shared_ptr<Clock> clock = Clock::system());

    /// Registers stream `id` before the other side can send its first chunk. A registration still open under
    /// the same id is ended with `cancelled`, so every end handler runs exactly once.
    void expect(std::uint32_t id, std::shared_ptr<StreamSink> sink, std::uint64_t offset, Clock::Duration idleTimeout,
                StreamEndHandler onEnd);
    /// One chunk as it came (header and data). Throws `ProtocolError::truncated` below the header.
    void receive(ByteView encodedChunk);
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
        /// Chunks that arrived before the gap in front of them filled, by offset.
        std::map<std::uint64_t, TransferChunk> ahead = {};
        std::uint64_t aheadBytes = 0;
    };

    StreamInbox(Send send, std::shared_ptr<Clock> clock);

    std::optional<StreamError> hold(Incoming& stream, TransferChunk chunk);
    /// Writes the chunk (`header` with `data`) and every held one that follows it; the error that ends the
    /// stream, if any.
    std::optional<StreamError> writeInOrder(Incoming& stream, const TransferChunk& header, ByteView data,
                                            bool& completed);
    void complete(std::uint32_t id, const std::shared_ptr<Incoming>& stream);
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
