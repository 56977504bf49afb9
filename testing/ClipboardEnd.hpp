#pragma once

#include "platform/runtime/Await.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/clipboard/ClipboardBridge.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/ClipboardRequest.hpp"
#include "protocol/messages/TransferControl.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// One end of a connection that shares the clipboard: a board, its queue, the connection's real stream layer
/// and a bridge. Two ends joined by `link` hand each other their messages on a delivery queue, as a
/// connection's receive thread would.
class ClipboardEnd {
public:
    /// `drainBoard` waits for the work queued on the board queue so far; by default it waits from another
    /// thread, which will not do for a board queue that is the calling thread's own event loop.
    ClipboardEnd(StreamIDs::Side side, std::shared_ptr<ClipboardBoard> board, std::shared_ptr<Executor> boardQueue,
                 std::shared_ptr<Clock> clock, std::function<void()> drainBoard = {})
        : board_(std::move(board)), boardQueue_(std::move(boardQueue)), drainBoard_(std::move(drainBoard)),
          streams(std::make_shared<TransferSession>(
              side, [this](Message m) { send(std::move(m)); }, [] { return std::int64_t{0}; }, clock)),
          bridge(ClipboardBridge::make(
              board_, boardQueue_, streams, [this](Message m) { send(std::move(m)); },
              [this](const std::string& line) {
                  std::lock_guard guard(lock_);
                  log_.push_back(line);
              },
              clock)) {}

    ~ClipboardEnd() {
        bridge->stop();
        streams->close();
        settle();
    }

    static void link(ClipboardEnd& a, ClipboardEnd& b) {
        a.peer_ = &b;
        b.peer_ = &a;
    }

    /// Ends the connection: both bridges stop and both stream layers close before either end goes away.
    static void unlink(ClipboardEnd& a, ClipboardEnd& b) {
        for (ClipboardEnd* end : {&a, &b}) {
            end->bridge->stop();
            end->streams->close();
        }
        for (ClipboardEnd* end : {&a, &b}) end->settle();
        a.peer_ = nullptr;
        b.peer_ = nullptr;
    }

    /// Outgoing messages for which this returns true are lost on the way.
    void dropOutgoing(std::function<bool(const Message&)> drop) {
        std::lock_guard guard(lock_);
        drop_ = std::move(drop);
    }

    /// Waits until the work already queued on this end (board, delivery, outgoing streams) has run.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            if (drainBoard_) {
                drainBoard_();
            } else {
                runAndWait(*boardQueue_, [] {});
            }
            runAndWait(delivery_, [] {});
            runAndWait(const_cast<SerialQueue&>(streams->outbox().queue()), [] {});
        }
    }

    std::vector<ClipboardOffer> offers() { return decoded<ClipboardOffer>(MessageType::clipboardOffer); }
    std::vector<ClipboardRequest> requests() { return decoded<ClipboardRequest>(MessageType::clipboardRequest); }
    std::vector<TransferControl> controls() { return decoded<TransferControl>(MessageType::transferControl); }
    std::vector<std::string> log() {
        std::lock_guard guard(lock_);
        return log_;
    }
    std::size_t sentCount(MessageType type) {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(
            std::count_if(sent_.begin(), sent_.end(), [&](const Message& m) { return m.type == type; }));
    }

    /// Hands a message to this end as if it came from the other side.
    void receive(const Message& message) {
        delivery_.post([this, message] {
            if (!streams->handle(message)) bridge->handle(message);
        });
    }

private:
    void send(Message message) {
        bool dropped = false;
        {
            std::lock_guard guard(lock_);
            sent_.push_back(message);
            dropped = drop_ && drop_(message);
        }
        if (ClipboardEnd* peer = peer_.load(); !dropped && peer) peer->receive(message);
    }

    template <class Decoded>
    std::vector<Decoded> decoded(MessageType type) {
        std::lock_guard guard(lock_);
        std::vector<Decoded> out;
        for (const auto& m : sent_)
            if (m.type == type) out.push_back(Decoded::decode(m.payload));
        return out;
    }

    std::shared_ptr<ClipboardBoard> board_;
    std::shared_ptr<Executor> boardQueue_;
    std::function<void()> drainBoard_;
    SerialQueue delivery_{"delivery"};
    std::atomic<ClipboardEnd*> peer_{nullptr};
    std::mutex lock_;
    std::vector<Message> sent_;
    std::vector<std::string> log_;
    std::function<bool(const Message&)> drop_;

public:
    std::shared_ptr<TransferSession> streams;
    std::shared_ptr<ClipboardBridge> bridge;
};

} // namespace quillmoor::testing
