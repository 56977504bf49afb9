#include "Vantory_Server/engine/ViewerVideoQueue.hpp"

#include "protocol/messages/VideoFormat.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/wire/WireFormat.hpp"

#include <algorithm>

namespace quillmoor {
namespace {

bool isFrame(const Message& message) { return message.type == MessageType::videoFrame; }

bool isKeyframe(const Message& message) {
    return isFrame(message) && message.flags.contains(MessageFlags::keyframe);
}

} // namespace

std::shared_ptr<ViewerVideoQueue> ViewerVideoQueue::make(const std::shared_ptr<MessagePeer>& connection,
                                                         std::string device, std::shared_ptr<Clock> clock,
                                                         std::shared_ptr<const EngineReports> reports,
                                                         std::function<void()> requestKeyframe) {
    std::shared_ptr<ViewerVideoQueue> made(new ViewerVideoQueue(connection, std::move(device), std::move(clock),
                                                                std::move(reports), std::move(requestKeyframe)));
    // Each message the connection finishes may make room for the next one waiting.
    std::weak_ptr<ViewerVideoQueue> weak = made;
    connection->setOnSent([weak] {
        auto self = weak.lock();
        if (!self || self->waitingBytes_ == 0) return;
        self->queue_.post([weak] {
            if (auto live = weak.lock()) live->pump();
        });
    });
    return made;
}

ViewerVideoQueue::ViewerVideoQueue(const std::shared_ptr<MessagePeer>& connection, std::string device,
                                   std::shared_ptr<Clock> clock, std::shared_ptr<const EngineReports> reports,
                                   std::function<void()> requestKeyframe)
    : queue_("com.veltar.quillmoor.viewervideo"), connection_(connection), device_(std::move(device)),
      clock_(std::move(clock)), reports_(std::move(reports)), requestKeyframe_(std::move(requestKeyframe)) {}

std::shared_ptr<const Message> ViewerVideoQueue::formatMessage(const VideoFormat& format) {
    try {
        return std::make_shared<const Message>(MessageType::videoFormat, format.encoded());
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ViewerVideoQueue::send(std::shared_ptr<const Message> message) {
    queue_.post([weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto self = weak.lock()) self->enqueue(std::move(message));
    });
}

std::int64_t ViewerVideoQueue::backlog() const {
    const auto connection = connection_.lock();
    return waitingBytes_ + (connection ? connection->pendingBytes(Channel::video) : 0);
}

void ViewerVideoQueue::enqueue(std::shared_ptr<const Message> message) {
    queue_.assertCurrent();
    if (isFrame(*message)) {
        // A frame after a dropped one refers to what the viewer never gets.
        if (awaitingKeyframe_ && !isKeyframe(*message)) return;
        if (isKeyframe(*message)) awaitingKeyframe_ = false;
    }
    const auto bytes = std::int64_t(WireFormat::headerSize + message->payload.size());
    waiting_.push_back({std::move(message), clock_->now(), bytes});
    waitingBytes_ += bytes;
    pump();
}

void ViewerVideoQueue::pump() {
    queue_.assertCurrent();
    const auto connection = connection_.lock();
    if (!connection) return;
    dropIfBehind(clock_->now());
    while (!waiting_.empty() && connection->pendingBytes(Channel::video) < sendWindow) {
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= next.bytes;
        connection->send(*next.message);
    }
}

// A keyframe that is the newest frame waiting stays: it is the freshest picture there is, and dropping it would
// only ask for another that waits as long. Formats always stay, in their place.
void ViewerVideoQueue::dropIfBehind(Clock::TimePoint now) {
    const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                     [](const Waiting& waiting) { return isFrame(*waiting.message); });
    if (oldest == waiting_.end()) return;
    if (now - oldest->since <= ageBound && waitingBytes_ <= byteBound) return;
    const auto newest = std::find_if(waiting_.rbegin(), waiting_.rend(),
                                     [](const Waiting& waiting) { return isFrame(*waiting.message); });
    const Message* kept = isKeyframe(*newest->message) ? newest->message.get() : nullptr;
    const int dropped = dropFramesBut(kept);
    if (dropped == 0) return;
    if (!kept) {
        awaitingKeyframe_ = true;
        requestKeyframe_();
    }
    reportDrop(dropped, now);
}

int ViewerVideoQueue::dropFramesBut(const Message* kept) {
    int dropped = 0;
    std::erase_if(waiting_, [&](const Waiting& waiting) {
        if (!isFrame(*waiting.message) || waiting.message.get() == kept) return false;
        waitingBytes_ -= waiting.bytes;
        ++dropped;
        return true;
    });
    return dropped;
}

void ViewerVideoQueue::reportDrop(int dropped, Clock::TimePoint now) {
    if (lastDropLine_ && now - *lastDropLine_ < dropLineInterval) return;
    lastDropLine_ = now;
    reports_->log("video to " + device_ + " fell behind; dropped " + std::to_string(dropped) +
                  " frames and sent a keyframe");
}

} // namespace quillmoor
