#include "protocol/streams/StreamInbox.hpp"

#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"

#include <vector>

namespace quillmoor {
namespace {
// A check that runs this much later than planned means the machine slept: the stream gets a fresh period.
constexpr auto lateCheck = std::chrono::seconds(3);
// Twice what a sender keeps in flight, so a stream whose chunks change connection half way always fits.
constexpr std::uint64_t maxHeldAhead = 8u << 20;
} // namespace

std::shared_ptr<StreamInbox> StreamInbox::make(Send send, std::shared_ptr<Clock> clock) {
    return std::shared_ptr<StreamInbox>(new StreamInbox(std::move(send), std::move(clock)));
}

StreamInbox::StreamInbox(Send send, std::shared_ptr<Clock> clock)
    : send_(std::move(send)), clock_(std::move(clock)), queue_("com.veltar.quillmoor.inbox") {}

void StreamInbox::expect(std::uint32_t id, std::shared_ptr<StreamSink> sink, std::uint64_t offset,
                         Clock::Duration idleTimeout, StreamEndHandler onEnd) {
    std::shared_ptr<Incoming> replaced;
    {
        std::unique_lock guard(lock_);
        if (closed_) {
            guard.unlock();
            if (onEnd) onEnd(StreamError::closed());
            return;
        }
        auto incoming = std::make_shared<Incoming>(
            Incoming{std::move(sink), offset, clock_->wallNow(), idleTimeout, std::move(onEnd)});
        auto& slot = streams_[id];
        replaced = std::move(slot);
        slot = std::move(incoming);
    }
    if (replaced && replaced->onEnd) replaced->onEnd(StreamError::cancelled());
    scheduleIdleCheck(id, idleTimeout);
}

void StreamInbox::receive(ByteView encodedChunk) {
    const TransferChunk header = TransferChunk::decodeHeader(encodedChunk);
    const ByteView data = encodedChunk.subspan(TransferChunk::headerSize);
    std::shared_ptr<Incoming> stream;
    {
        std::lock_guard guard(lock_);
        auto it = streams_.find(header.streamID);
        if (it == streams_.end()) return;
        stream = it->second;
        stream->lastActivity = clock_->wallNow();
    }
    std::optional<StreamError> error;
    bool completed = false;
    if (header.offset < stream->expected) {
        error = StreamError::outOfOrder();
    } else if (header.offset > stream->expected) {
        // Only a chunk that must wait is copied; one in order goes to the sink from where it arrived.
        error = hold(*stream, TransferChunk{header.streamID, header.offset, header.flags, Bytes(data.begin(), data.end())});
    } else {
        error = writeInOrder(*stream, header, data, completed);
    }
    if (error) return fail(header.streamID, *error);
    if (completed) complete(header.streamID, stream);
}

std::optional<StreamError> StreamInbox::hold(Incoming& stream, TransferChunk chunk) {
    // A sender that switches connection mid-stream reorders at most what it had in flight; more than that, or
    // two chunks claiming one offset, is a broken stream.
    if (stream.aheadBytes + chunk.bytes.size() > maxHeldAhead || stream.ahead.count(chunk.offset))
        return StreamError::outOfOrder();
    stream.aheadBytes += chunk.bytes.size();
    const std::uint64_t offset = chunk.offset;
    stream.ahead.emplace(offset, std::move(chunk));
    return std::nullopt;
}

std::optional<StreamError> StreamInbox::writeInOrder(Incoming& stream, const TransferChunk& header, ByteView data,
                                                     bool& completed) {
    bool last = header.isLast();
    TransferChunk held;
    for (;;) {
        if (!data.empty()) {
            try {
                stream.sink->write(data);
            } catch (const StreamError& error) {
                return error;
            } catch (const std::exception& error) {
                return StreamError::failed(error.what());
            }
        }
        stream.expected += data.size();
        if (last) {
            completed = true;
            return std::nullopt;
        }
        auto next = stream.ahead.begin();
        if (next == stream.ahead.end() || next->first > stream.expected) return std::nullopt;
        if (next->first < stream.expected) return StreamError::outOfOrder();
        held = std::move(next->second);
        stream.ahead.erase(next);
        stream.aheadBytes -= held.bytes.size();
        data = held.bytes;
        last = held.isLast();
    }
}

void StreamInbox::complete(std::uint32_t id, const std::shared_ptr<Incoming>& stream) {
    // Only the registration the last chunk was written into completes; a newer one under the id stays.
    {
        std::lock_guard guard(lock_);
        auto it = streams_.find(id);
        if (it == streams_.end() || it->second != stream) return;
        streams_.erase(it);
    }
    if (stream->onEnd) stream->onEnd(std::nullopt);
}

void StreamInbox::receive(const TransferControl& control) {
    auto stream = take(control.streamID);
    if (!stream || !stream->onEnd) return;
    if (control.kind == TransferControl::Kind::failed) {
        stream->onEnd(StreamError::failed(control.reason.value_or("the other side could not send it")));
    } else {
        stream->onEnd(StreamError::cancelled());
    }
}

void StreamInbox::cancel(std::uint32_t id) { fail(id, StreamError::cancelled()); }

void StreamInbox::close() {
    std::map<std::uint32_t, std::shared_ptr<Incoming>> removed;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        removed.swap(streams_);
    }
    for (auto& [id, stream] : removed)
        if (stream->onEnd) stream->onEnd(StreamError::closed());
}

std::shared_ptr<StreamInbox::Incoming> StreamInbox::take(std::uint32_t id) {
    std::lock_guard guard(lock_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return nullptr;
    auto stream = std::move(it->second);
    streams_.erase(it);
    return stream;
}

void StreamInbox::fail(std::uint32_t id, StreamError error) {
    auto stream = take(id);
    if (!stream) return;
    sendCancel(id);
    if (stream->onEnd) stream->onEnd(std::move(error));
}

void StreamInbox::sendCancel(std::uint32_t id) {
    TransferControl control{id, TransferControl::Kind::cancel, std::nullopt};
    send_(Message(MessageType::transferControl, control.encoded()));
}

void StreamInbox::scheduleIdleCheck(std::uint32_t id, Clock::Duration after) {
    const auto due = clock_->wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(after);
    std::weak_ptr<StreamInbox> weak = weak_from_this();
    clock_->schedule(after, [weak, id, due] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([weak, id, due] {
            if (auto inbox = weak.lock()) inbox->checkIdle(id, due);
        });
    });
}

void StreamInbox::checkIdle(std::uint32_t id, std::chrono::system_clock::time_point due) {
    Clock::Duration idle{};
    Clock::Duration limit{};
    {
        std::lock_guard guard(lock_);
        auto it = streams_.find(id);
        if (it == streams_.end()) return;
        const auto now = clock_->wallNow();
        limit = it->second->idleTimeout;
        if (now - due > lateCheck) {
            it->second->lastActivity = now;
            idle = Clock::Duration::zero();
        } else {
            idle = std::chrono::duration_cast<Clock::Duration>(now - it->second->lastActivity);
        }
    }
    if (idle >= limit) return fail(id, StreamError::timedOut());
    scheduleIdleCheck(id, limit - idle);
}

} // namespace quillmoor
