#include "protocol/streams/StreamOutbox.hpp"

#include "platform/runtime/Await.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/messages/TransferDefaults.hpp"

#include <algorithm>
#include <iterator>

namespace quillmoor {
namespace {
// A link of a few Gbit/s drains the whole backlog in about 10 ms: looking again only after 5 ms, late under
// load, left it idle for part of every cycle.
constexpr auto backlogPoll = std::chrono::milliseconds(1);
}

std::shared_ptr<StreamOutbox> StreamOutbox::make(Send send, Backlog backlog, std::shared_ptr<Clock> clock) {
    return std::shared_ptr<StreamOutbox>(new StreamOutbox(std::move(send), std::move(backlog), std::move(clock)));
}

StreamOutbox::StreamOutbox(Send send, Backlog backlog, std::shared_ptr<Clock> clock)
    : send_(std::move(send)), backlog_(std::move(backlog)), clock_(std::move(clock)),
      queue_("com.veltar.quillmoor.outbox"), nextSend_(clock_->now()) {}

void StreamOutbox::start(std::shared_ptr<StreamSource> source, std::uint32_t id, std::uint64_t offset,
                         StreamEndHandler onEnd) {
    queue_.post([self = shared_from_this(), source = std::move(source), id, offset, onEnd = std::move(onEnd)]() mutable {
        if (self->closed_) {
            if (onEnd) onEnd(StreamError::closed());
            return;
        }
        self->active_.push_back({id, std::move(source), offset, std::move(onEnd)});
        self->pump();
    });
}

void StreamOutbox::cancel(std::uint32_t id) {
    queue_.post([self = shared_from_this(), id] { self->end(id, StreamError::cancelled(), false); });
}

void StreamOutbox::close() {
    queue_.post([self = shared_from_this()] {
        self->closed_ = true;
        auto removed = std::move(self->active_);
        self->active_.clear();
        for (auto& stream : removed)
            if (stream.onEnd) stream.onEnd(StreamError::closed());
    });
}

std::optional<std::int64_t> StreamOutbox::bytesPerSecond() {
    return runOnQueue(queue_, [self = shared_from_this()] { return self->limit_; });
}

void StreamOutbox::setBytesPerSecond(std::optional<std::int64_t> limit) {
    queue_.post([self = shared_from_this(), limit] {
        self->limit_ = limit ? std::optional(std::max<std::int64_t>(*limit, 1)) : std::nullopt;
        self->nextSend_ = self->clock_->now();
        self->pump();
    });
}

void StreamOutbox::pump() {
    queue_.assertCurrent();
    while (!active_.empty()) {
        if (backlog_() >= TransferDefaults::maxInFlight) {
            schedulePump(clock_->now() + backlogPoll);
            return;
        }
        const auto now = clock_->now();
        if (limit_ && now < nextSend_) {
            schedulePump(nextSend_);
            return;
        }
        const std::size_t index = turn_ % active_.size();
        turn_ = index + 1;
        const std::int64_t sent = sendChunk(*std::next(active_.begin(), static_cast<std::ptrdiff_t>(index)));
        if (limit_) {
            const double seconds = static_cast<double>(sent + static_cast<std::int64_t>(TransferChunk::headerSize)) /
                                   static_cast<double>(*limit_);
            nextSend_ = std::max(now, nextSend_) +
                        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
        }
    }
}

void StreamOutbox::schedulePump(Clock::TimePoint deadline) {
    if (pumping_) return;
    pumping_ = true;
    // Held weakly: the clock keeps pending timers, and an outbox its owners have dropped has no one to send for.
    clock_->schedule(deadline - clock_->now(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([self] {
            self->pumping_ = false;
            self->pump();
        });
    });
}

std::int64_t StreamOutbox::sendChunk(Outgoing& stream) {
    const auto length = stream.source->length();
    std::int64_t count = TransferDefaults::chunkSize;
    if (length) count = static_cast<std::int64_t>(std::min<std::uint64_t>(*length - std::min(stream.offset, *length), count));

    // The data is read straight in behind the chunk's header: no copy on the way to the wire.
    Bytes payload(TransferChunk::headerSize + static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::size_t read = 0;
    if (count > 0) {
        try {
            read = stream.source->read(stream.offset, std::span(payload).subspan(TransferChunk::headerSize));
        } catch (const std::exception& error) {
            end(stream.id, StreamError::failed(error.what()), true);
            return 0;
        }
    }
    const auto lengthNow = stream.source->length();
    bool last = false;
    if (!lengthNow) {
        last = static_cast<std::int64_t>(read) < count;
    } else {
        last = stream.offset + read >= *lengthNow;
        if (count > 0 && static_cast<std::int64_t>(read) < count) {
            end(stream.id, StreamError::failed("the data changed while it was being sent"), true);
            return 0;
        }
    }
    const auto size = static_cast<std::int64_t>(read);
    payload.resize(TransferChunk::headerSize + read);
    const Bytes header =
        TransferChunk{stream.id, stream.offset, {last ? TransferChunk::Flags::last : std::uint8_t{0}}, {}}.header();
    std::copy(header.begin(), header.end(), payload.begin());
    send_(Message(MessageType::transferChunk, std::move(payload)));
    stream.offset += static_cast<std::uint64_t>(size);
    if (last) end(stream.id, std::nullopt, false);
    return size;
}

void StreamOutbox::end(std::uint32_t id, std::optional<StreamError> error, bool tellOtherSide) {
    queue_.assertCurrent();
    auto it = std::find_if(active_.begin(), active_.end(), [id](const Outgoing& s) { return s.id == id; });
    if (it == active_.end()) return;
    Outgoing stream = std::move(*it);
    active_.erase(it);
    if (tellOtherSide && error && error->kind() == StreamError::Kind::failed) {
        TransferControl control{id, TransferControl::Kind::failed, error->description()};
        send_(Message(MessageType::transferControl, control.encoded()));
    }
    if (stream.onEnd) stream.onEnd(std::move(error));
}

} // namespace quillmoor
