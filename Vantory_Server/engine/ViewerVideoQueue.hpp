#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/wire/Message.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

class MessagePeer;
struct VideoFormat;

/// What waits to go out on one viewer's video channel: the stream's formats and frames. The connection is given
/// more only while less than about a quarter of a second of video at the stream's bitrate is still on its way,
/// so frames wait here, where they can still be dropped whole, and not in the connection, where they would be
/// out of reach behind a viewer that cannot keep up. Frames that wait longer than about a second, or more bytes
/// than the bound, are dropped and the next frame the viewer gets is a keyframe, so its decoder never meets a
/// frame whose reference it missed. When the viewer's acknowledgements come back after a stall, what waited
/// through it goes the same way: it shows a screen that has changed since.
///
/// Its state is its own queue's; `send` and `backlog` may be called from any thread.
class ViewerVideoQueue : public std::enable_shared_from_this<ViewerVideoQueue> {
public:
    /// A frame waits at most about this long before it and every frame waiting with it are dropped.
    static constexpr Clock::Duration ageBound = std::chrono::seconds(1);
    static constexpr std::int64_t byteBound = 8 << 20;
    /// How much video, at the stream's bitrate, the connection may have on its way: enough for any round trip a
    /// person would watch over, little enough that what is out of reach is soon shown.
    static constexpr Clock::Duration windowSpan = std::chrono::milliseconds(250);
    /// The least the connection may have on its way, so a low bitrate still fills a long round trip.
    static constexpr std::int64_t smallestWindow = 64 << 10;
    /// A viewer that acknowledges nothing for longer than this while messages are on their way has stalled.
    static constexpr Clock::Duration stallBound = std::chrono::seconds(2);
    static constexpr Clock::Duration dropLineInterval = std::chrono::minutes(1);

    /// `device` names the viewer in the log; `requestKeyframe` asks the encoder for a keyframe; `bitrate` tells
    /// the stream's bitrate now.
    static std::shared_ptr<ViewerVideoQueue> make(const std::shared_ptr<MessagePeer>& connection, std::string device,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<const EngineReports> reports,
                                                  std::function<void()> requestKeyframe,
                                                  std::function<std::int64_t()> bitrate);

    /// The connection gets the next message only while less than this is on its way.
    static std::int64_t sendWindow(std::int64_t bitrate);

    /// The videoFormat message that announces `format`; none when it cannot be encoded, and then none is sent.
    static std::shared_ptr<const Message> formatMessage(const VideoFormat& format);

    /// Queues a videoFormat or videoFrame message for the viewer, behind what it was given before.
    void send(std::shared_ptr<const Message> message);
    /// Bytes waiting here and on the connection's video channel.
    std::int64_t backlog() const;

private:
    struct Waiting {
        std::shared_ptr<const Message> message;
        Clock::TimePoint since;
        std::int64_t bytes;
    };

    ViewerVideoQueue(const std::shared_ptr<MessagePeer>& connection, std::string device, std::shared_ptr<Clock> clock,
                     std::shared_ptr<const EngineReports> reports, std::function<void()> requestKeyframe,
                     std::function<std::int64_t()> bitrate);

    void enqueue(std::shared_ptr<const Message> message);
    /// The connection finished sending a message.
    void acknowledged();
    bool hasStalled(Clock::TimePoint now) const;
    /// Hands the connection what fits its window, after dropping what waited past the bound.
    void pump();
    void dropIfBehind(Clock::TimePoint now);
    void dropAfterStall(Clock::TimePoint now);
    /// Drops every waiting frame but `kept`; returns how many went.
    int dropFramesBut(const Message* kept);
    /// Frames dropped now; the line that counts them comes at most once a minute.
    void noteDropped(int dropped, Clock::TimePoint now);

    SerialQueue queue_;
    const std::weak_ptr<MessagePeer> connection_;
    const std::string device_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<const EngineReports> reports_;
    const std::function<void()> requestKeyframe_;
    const std::function<std::int64_t()> bitrate_;
    std::deque<Waiting> waiting_;
    /// Also read by `backlog` and the connection's notices, off the queue.
    std::atomic<std::int64_t> waitingBytes_{0};
    /// Frames are dropped until a keyframe comes.
    bool awaitingKeyframe_ = false;
    /// Since when the viewer has had messages on their way and acknowledged none.
    std::optional<Clock::TimePoint> unacknowledgedSince_;
    std::optional<Clock::TimePoint> lastDropLine_;
    int droppedSinceLine_ = 0;
};

} // namespace quillmoor
