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
                                                         std::function<void()> requestKeyframe,
                                                         std::function<std::int64_t()> bitrate) {
    std::shared_ptr<ViewerVideoQueue> made(new ViewerVideoQueue(connection, std::move(device), std::move(clock),
                                                                std::move(reports), std::move(requestKeyframe),
                                                                std::move(bitrate)));
    // Each message the connection finishes tells that the viewer is there, and may make room for the next one.
    std::weak_ptr<ViewerVideoQueue> weak = made;
    connection->setOnSent([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([weak] {
            if (auto live = weak.lock()) live->acknowledged();
        });
    });
    return made;
}

ViewerVideoQueue::ViewerVideoQueue(const std::shared_ptr<MessagePeer>& connection, std::string device,
                                   std::shared_ptr<Clock> clock, std::shared_ptr<const EngineReports> reports,
                                   std::function<void()> requestKeyframe, std::function<std::int64_t()> bitrate)
    : queue_("com.veltar.quillmoor.viewervideo"), connection_(connection), device_(std::move(device)),
      clock_(std::move(clock)), reports_(std::move(reports)), requestKeyframe_(std::move(requestKeyframe)),
      bitrate_(std::move(bitrate)) {}

std::int64_t ViewerVideoQueue::sendWindow(std::int64_t bitrate) {
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(windowSpan).count();
    return std::max(smallestWindow, bitrate / 8 * span / 1000);
}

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
        if (awaitingKeyframe_ && !isKeyframe(*message)) {
            noteDropped(1, clock_->now());
            return;
        }
        if (isKeyframe(*message)) awaitingKeyframe_ = false;
    }
    const auto bytes = std::int64_t(WireFormat::headerSize + message->payload.size());
    waiting_.push_back({std::move(message), clock_->now(), bytes});
    waitingBytes_ += bytes;
    pump();
}

void ViewerVideoQueue::acknowledged() {
    queue_.assertCurrent();
    const auto connection = connection_.lock();
    if (!connection) return;
    const auto now = clock_->now();
    const bool stalled = hasStalled(now);
    // What is still on its way has been waited for since now; with nothing on its way there is no wait.
    unacknowledgedSince_ = connection->pendingBytes(Channel::video) > 0 ? std::optional(now) : std::nullopt;
    if (stalled) dropAfterStall(now);
    pump();
}

bool ViewerVideoQueue::hasStalled(Clock::TimePoint now) const {
    return unacknowledgedSince_ && now - *unacknowledgedSince_ > stallBound;
}

void ViewerVideoQueue::pump() {
    queue_.assertCurrent();
    const auto connection = connection_.lock();
    if (!connection) return;
    const auto now = clock_->now();
    dropIfBehind(now);
    const std::int64_t window = sendWindow(bitrate_());
    while (!waiting_.empty() && connection->pendingBytes(Channel::video) < window) {
        // Room the viewer made while it acknowledged nothing for that long is its acknowledgements coming back
        // after a stall, before this queue has heard of them.
        if (hasStalled(now)) {
            unacknowledgedSince_ = now;
            dropAfterStall(now);
            continue;
        }
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= next.bytes;
        if (!unacknowledgedSince_) unacknowledgedSince_ = now;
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
    noteDropped(dropped, now);
}

// What waited through the stall shows the screen as it was before it, however young: the viewer, back, is given a
// keyframe of the screen as it is instead. What the connection already had still comes first; it is little.
void ViewerVideoQueue::dropAfterStall(Clock::TimePoint now) {
    const int dropped = dropFramesBut(nullptr);
    if (dropped == 0) return;
    awaitingKeyframe_ = true;
    requestKeyframe_();
    noteDropped(dropped, now);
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

void ViewerVideoQueue::noteDropped(int dropped, Clock::TimePoint now) {
    droppedSinceLine_ += dropped;
    if (lastDropLine_ && now - *lastDropLine_ < dropLineInterval) return;
    lastDropLine_ = now;
    reports_->log("video to " + device_ + " fell behind; dropped " + std::to_string(droppedSinceLine_) +
                  " frames and sent a keyframe");
    droppedSinceLine_ = 0;
}

} // namespace quillmoor
