// One viewer's video queue in virtual time, on a connection in memory whose backlog the test sets: what it hands
// the connection, what it drops, and what it says about it.
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "Vantory_Server/tests/support/RecordingPeer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/wire/WireFormat.hpp"
#include "testing/Eventually.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingPeer;

constexpr std::int64_t frameBytes = 1000;
/// Far past any window: the connection takes nothing more.
constexpr std::int64_t stuck = std::int64_t(1) << 40;

class ViewerVideoQueueTest : public ::testing::Test {
protected:
    ViewerVideoQueueTest() {
        reports_->setHandler([lines = lines_](const HostEvent& event) {
            if (const auto* log = std::get_if<HostEvent::Log>(&event.value)) lines->add(log->text);
        });
    }

    std::shared_ptr<ViewerVideoQueue> queue() {
        return ViewerVideoQueue::make(peer_, "Phone", clock_, reports_, [requests = keyframeRequests_] { ++*requests; },
                                      [bitrate = bitrate_] { return bitrate->load(); });
    }
    static std::shared_ptr<const Message> frame(bool keyframe) {
        MessageFlags flags;
        if (keyframe) flags.rawValue = MessageFlags::keyframe;
        return std::make_shared<const Message>(MessageType::videoFrame, Bytes(std::size_t(frameBytes), 7), flags);
    }
    /// Sends the frames and returns once the queue holds them: `waiting` is what it holds then.
    void send(ViewerVideoQueue& queue, std::vector<bool> keyframes, std::int64_t waiting) {
        for (bool keyframe : keyframes) queue.send(frame(keyframe));
        ASSERT_TRUE(eventually([&] { return queue.backlog() == peer_->videoBacklog + waiting * wireBytes; }))
            << "the queue holds " << waiting << " frames";
    }
    std::vector<std::string> dropLines() {
        std::vector<std::string> found;
        for (const auto& line : lines_->all())
            if (line.starts_with("video to Phone fell behind")) found.push_back(line);
        return found;
    }
    static std::string dropLine(int frames) {
        return "video to Phone fell behind; dropped " + std::to_string(frames) + " frames and sent a keyframe";
    }

    static constexpr std::int64_t wireBytes = std::int64_t(WireFormat::headerSize) + frameBytes;

    const std::shared_ptr<RecordingPeer> peer_ = std::make_shared<RecordingPeer>();
    const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    const std::shared_ptr<EngineReports> reports_ = std::make_shared<EngineReports>();
    const std::shared_ptr<testing::Recorder<std::string>> lines_ = std::make_shared<testing::Recorder<std::string>>();
    const std::shared_ptr<std::atomic<int>> keyframeRequests_ = std::make_shared<std::atomic<int>>(0);
    const std::shared_ptr<std::atomic<std::int64_t>> bitrate_ = std::make_shared<std::atomic<std::int64_t>>(40'000'000);
};

// A viewer that stays behind: frames go a second's worth at a time, and those that come while a keyframe is awaited
// go on arrival. The line comes at most once a minute and counts every frame dropped since the one before.
TEST_F(ViewerVideoQueueTest, TheDropLineCountsEveryFrameDroppedSinceTheLastOne) {
    peer_->videoBacklog = stuck;
    auto video = queue();
    const std::vector<bool> second{true, false, false, false, false, false, false, false, false, false};
    ASSERT_NO_FATAL_FAILURE(send(*video, second, 10));
    clock_->advance(1500ms);
    video->send(frame(false));
    ASSERT_TRUE(lines_->waitForCount(1));
    EXPECT_EQ(dropLines(), std::vector<std::string>{dropLine(11)}) << "the frames of the second and the one after";
    EXPECT_EQ(keyframeRequests_->load(), 1);

    // Frames that refer to what was dropped go as they come; the keyframe asked for starts the next second.
    for (int i = 0; i < 5; ++i) video->send(frame(false));
    ASSERT_NO_FATAL_FAILURE(send(*video, second, 10));
    clock_->advance(1500ms);
    ASSERT_NO_FATAL_FAILURE(send(*video, {false}, 0));
    for (int i = 0; i < 5; ++i) video->send(frame(false));
    EXPECT_EQ(dropLines().size(), 1u) << "within the minute";

    ASSERT_NO_FATAL_FAILURE(send(*video, second, 10));
    clock_->advance(1min);
    video->send(frame(false));
    ASSERT_TRUE(lines_->waitForCount(2));
    EXPECT_EQ(dropLines().back(), dropLine(5 + 11 + 5 + 11)) << "every frame since the first line";
}

// What the connection is given follows the bitrate: about a quarter of a second of it, and never less than a
// small floor, so that little is out of the host's reach at a low bitrate.
TEST_F(ViewerVideoQueueTest, TheConnectionIsGivenAQuarterOfASecondAtTheBitrate) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> windows{
        {1'500'000, ViewerVideoQueue::smallestWindow}, {8'000'000, 250'000}, {40'000'000, 1'250'000}};
    for (const auto& [bitrate, window] : windows) {
        SCOPED_TRACE(bitrate);
        EXPECT_EQ(ViewerVideoQueue::sendWindow(bitrate), window);
    }
    *bitrate_ = 1'500'000;
    peer_->videoBacklog = 100'000;
    auto video = queue();
    ASSERT_NO_FATAL_FAILURE(send(*video, {true}, 1));
    EXPECT_TRUE(peer_->sent(MessageType::videoFrame).empty()) << "100 kB is on its way at 1.5 Mbit/s";
    *bitrate_ = 40'000'000;
    video->send(frame(false));
    ASSERT_TRUE(peer_->awaitSent(MessageType::videoFrame, 2)) << "and not too much at 40 Mbit/s";
}

// A viewer whose acknowledgements stop for seconds (an app in the background, a link that dropped out) and come
// back: what waited for it was made for a screen that has changed since, so it goes, and the next frame it is
// given is a keyframe of the screen as it is.
TEST_F(ViewerVideoQueueTest, WhenAcknowledgementsComeBackAfterAStallWhatWaitedGoesForAKeyframe) {
    auto video = queue();
    video->send(frame(true));
    ASSERT_TRUE(peer_->awaitSent(MessageType::videoFrame));
    peer_->videoBacklog = stuck;
    clock_->advance(2500ms);
    ASSERT_NO_FATAL_FAILURE(send(*video, {true, false, false}, 3));
    clock_->advance(500ms);

    peer_->videoBacklog = 0;
    peer_->acknowledge();
    ASSERT_TRUE(lines_->waitForCount(1));
    EXPECT_EQ(dropLines(), std::vector<std::string>{dropLine(3)});
    EXPECT_EQ(keyframeRequests_->load(), 1);
    video->send(frame(false));
    video->send(frame(true));
    ASSERT_TRUE(peer_->awaitSent(MessageType::videoFrame, 2));
    const auto sent = peer_->sent(MessageType::videoFrame);
    ASSERT_EQ(sent.size(), 2u) << "the first keyframe, then the one asked for";
    EXPECT_TRUE(sent[1].flags.contains(MessageFlags::keyframe));
}

} // namespace
} // namespace quillmoor
