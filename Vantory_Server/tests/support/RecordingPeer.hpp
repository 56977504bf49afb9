#pragma once

// A viewer's connection in memory, for engine tests that need several viewers at once (admission lets one
// device view at a time) or a send backlog of a chosen size: it keeps what the host sends and hands the
// host's handler whatever a test delivers.
#include "testing/TransportTestSupport.hpp"
#include "protocol/transport/MessagePeer.hpp"

#include <atomic>
#include <vector>

namespace quillmoor::testing {

class RecordingPeer final : public MessagePeer, public Monitor {
public:
    std::int64_t pendingBytes() const override { return videoBacklog; }
    std::int64_t pendingBytes(Channel channel) const override { return channel == Channel::video ? videoBacklog.load() : 0; }
    std::int64_t maxIncomingPayload() const override { return 0; }
    void setMaxIncomingPayload(std::int64_t) override {}
    void send(const Message& message) override {
        update([&] { sent_.push_back(message); });
    }
    void cancel() override {
        update([&] { cancelled_ = true; });
    }

    /// The message as if it had come from the device.
    void receive(Message message) const { deliver(std::move(message)); }
    /// The connection ends as when the device goes away.
    void leave() const { announceFailure(nullptr); }
    /// The device acknowledged what was on its way.
    void acknowledge() const { announceSent(); }

    std::vector<Message> sent(MessageType type) {
        std::lock_guard lock(mutex_);
        std::vector<Message> found;
        for (const Message& message : sent_)
            if (message.type == type) found.push_back(message);
        return found;
    }
    /// Waits until `count` messages of `type` were sent; true when they were.
    [[nodiscard]] bool awaitSent(MessageType type, std::size_t count = 1) {
        return waitUntil([&] {
            std::size_t seen = 0;
            for (const Message& message : sent_) seen += message.type == type;
            return seen >= count;
        });
    }
    bool wasCancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::atomic<std::int64_t> videoBacklog{0};

private:
    std::vector<Message> sent_;
    bool cancelled_ = false;
};

} // namespace quillmoor::testing
