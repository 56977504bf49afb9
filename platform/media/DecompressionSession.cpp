#include "platform/media/DecompressionSession.hpp"

#include "platform/media/DecoderContext.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace quillmoor {

namespace {

struct DecodeJob {
    std::shared_ptr<const DecoderSample> sample;
    DecompressionSession::OutputHandler handler;
};

/// A frame inside the decoder, waiting for its picture.
struct Inside {
    MediaTime pts;
    DecompressionSession::OutputHandler handler;
};

} // namespace

/// More frames than the H.264 and HEVC decoders keep for reordering (16 at most).
constexpr std::size_t largestDelay = 32;

struct DecompressionSession::State {
    std::shared_ptr<const VideoFormatDescription> description;
    CodecContextPtr context; // the output thread's alone
    std::map<std::int64_t, Inside> inside; // by packet tag; the output thread's alone
    std::int64_t nextTag = 0;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<DecodeJob> queue;
    bool ending = false;
    bool dropping = false;

    void run();
    void decode(DecodeJob job);
    void receivePictures();
    void forgetConsumed();
    void drain();
    void deliver(const DecompressionSession::OutputHandler& handler, std::int32_t status,
                 std::shared_ptr<const DecodedImage> image, MediaTime pts);
    bool isDropping() {
        std::lock_guard guard(lock);
        return dropping;
    }
};

void DecompressionSession::State::run() {
    for (;;) {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return !queue.empty() || ending; });
        if (dropping) break;
        if (queue.empty()) {
            guard.unlock();
            drain();
            break;
        }
        DecodeJob job = std::move(queue.front());
        queue.pop_front();
        guard.unlock();
        decode(std::move(job));
    }
    // Whatever is left belongs to a session ended from its own handler: nobody waits for it.
    std::lock_guard guard(lock);
    queue.clear();
    inside.clear();
    context.reset();
}

void DecompressionSession::State::decode(DecodeJob job) {
    const std::int64_t tag = nextTag++;
    PacketPtr packet = job.sample->packet(tag);
    if (!packet) {
        deliver(job.handler, AVERROR(ENOMEM), nullptr, job.sample->pts());
        return;
    }
    inside.emplace(tag, Inside{job.sample->pts(), job.handler});
    const int status = avcodec_send_packet(context.get(), packet.get());
    if (status < 0) {
        inside.erase(tag);
        deliver(job.handler, status, nullptr, job.sample->pts());
    }
    receivePictures();
    forgetConsumed();
}

void DecompressionSession::State::forgetConsumed() {
    // No decoder holds this many frames back for reordering: the oldest has been consumed without a picture
    // (skipped before a keyframe, or concealed away) and is a dropped frame now, not at the session's end.
    while (inside.size() > largestDelay) {
        Inside dropped = std::move(inside.begin()->second);
        inside.erase(inside.begin());
        deliver(dropped.handler, 0, nullptr, dropped.pts);
    }
}

void DecompressionSession::State::receivePictures() {
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(context.get(), frame.get()) < 0) return;
        const auto found = inside.find(frame->pts);
        if (found == inside.end()) continue;
        Inside done = std::move(found->second);
        inside.erase(found);
        deliver(done.handler, 0, std::make_shared<DecodedImage>(std::move(frame)), done.pts);
    }
}

void DecompressionSession::State::drain() {
    avcodec_send_packet(context.get(), nullptr);
    receivePictures();
    // Frames that gave no picture (skipped before a keyframe, or concealed away) are dropped frames.
    auto left = std::move(inside);
    for (auto& [tag, frame] : left) deliver(frame.handler, 0, nullptr, frame.pts);
}

void DecompressionSession::State::deliver(const DecompressionSession::OutputHandler& handler, std::int32_t status,
                                          std::shared_ptr<const DecodedImage> image, MediaTime pts) {
    if (handler && !isDropping()) handler(status, std::move(image), pts);
}

DecompressionSession::Created DecompressionSession::create(std::shared_ptr<const VideoFormatDescription> description) {
    if (!description) return {AVERROR(EINVAL), nullptr};
    auto opened = DecoderContext::open(description->codec(), description->configurationRecord(), false);
    if (opened.status != 0) return {opened.status, nullptr};
    auto state = std::make_shared<State>();
    state->description = std::move(description);
    state->context = std::move(opened.context);
    return {0, std::unique_ptr<DecompressionSession>(new DecompressionSession(std::move(state)))};
}

bool DecompressionSession::hardwareDecodeSupported(VideoCodec) { return false; }

DecompressionSession::DecompressionSession(std::shared_ptr<State> state)
    : state_(std::move(state)), worker_([state = state_] { state->run(); }) {}

DecompressionSession::~DecompressionSession() { invalidate(); }

std::int32_t DecompressionSession::decodeFrame(std::shared_ptr<const DecoderSample> sample, OutputHandler handler) {
    if (!sample || &sample->description() != state_->description.get()) return AVERROR(EINVAL);
    {
        std::lock_guard guard(state_->lock);
        if (state_->ending) return AVERROR_EOF;
        state_->queue.push_back({std::move(sample), std::move(handler)});
    }
    state_->wake.notify_one();
    return 0;
}

void DecompressionSession::invalidate() {
    if (!worker_.joinable()) return;
    const bool fromOutputThread = worker_.get_id() == std::this_thread::get_id();
    {
        std::lock_guard guard(state_->lock);
        state_->ending = true;
        state_->dropping = fromOutputThread;
    }
    state_->wake.notify_one();
    if (fromOutputThread)
        worker_.detach();
    else
        worker_.join();
}

} // namespace quillmoor
