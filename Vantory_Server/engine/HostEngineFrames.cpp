#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/encode/EncodedFrame.hpp"
#include "core/encode/EncoderConfig.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "protocol/transport/MessagePeer.hpp"

namespace quillmoor {
namespace {

constexpr std::int64_t backlogThreshold = 262'144;
constexpr auto backlogCheckInterval = std::chrono::seconds(1);
constexpr auto keyframeFollowUpDelay = std::chrono::milliseconds(100);

std::string codecName(VideoCodec codec) { return codec == VideoCodec::h264 ? "H.264" : "HEVC"; }

std::string chromaName(Chroma chroma) { return chroma == Chroma::yuv422_10 ? "4:2:2 10-bit" : "4:2:0 8-bit"; }

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

/// Why `encoder` cannot take a frame of that size for that profile; empty when it can. The chroma counts as
/// much as the codec: a 4:2:2 encoder cannot take 4:2:0 frames.
std::string rebuildReason(const VideoEncoder& encoder, int width, int height, const VideoProfile& profile) {
    if (encoder.width() != width || encoder.height() != height)
        return "frame size changed " + sizeText(encoder.width(), encoder.height()) + " -> " + sizeText(width, height) +
               ", rebuilding encoder";
    if (encoder.codec() != profile.codec || encoder.config().chroma != profile.chroma)
        return "codec changed -> " + profile.description() + ", rebuilding encoder";
    return {};
}

std::string megabitsText(std::int64_t bitrate) {
    return std::to_string(bitrate / 1'000'000) + "." + std::to_string((bitrate / 100'000) % 10);
}

} // namespace

void HostEngine::submitFrame(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts, bool remember) {
    if (!lastFrame_.admit(pixels, pts, remember)) return;
    const auto encoder = encoderFor(*pixels);
    if (!encoder) return;
    const bool force = encoder->consumeKeyframeRequest();
    try {
        if (encoder->encode(pixels, pts, force)) {
            encodeSucceeded();
        } else {
            if (remember) stats_.countRefused();
            if (force) encoder->requestKeyframe();
        }
    } catch (...) {
        if (force) encoder->requestKeyframe();
        encodeFailed(encoder, failureText(std::current_exception()));
    }
}

// A tick that waits for room counts, for the depth rule, as a frame the encoder missed: the pressure that
// deepens the pipeline is the same whether the frame was taken and refused or never taken.
bool HostEngine::encoderHasRoom(int framesOnTheWay) {
    bool room = true;
    {
        std::lock_guard guard(encoderBox_);
        room = !encoder_ || encoder_->hasRoom(framesOnTheWay);
    }
    if (!room) stats_.countWaited();
    return room;
}

std::shared_ptr<VideoEncoder> HostEngine::encoderFor(const PixelBuffer& frame) {
    const VideoProfile profile = negotiated_.value();
    // Frames of a capture that a new profile is about to replace fit no encoder of that profile.
    if (frame.pixelFormat() != pixelFormat(profile.chroma)) return nullptr;
    std::shared_ptr<VideoEncoder> retired;
    std::string reason;
    bool making = false;
    std::uint64_t epoch = 0;
    {
        std::lock_guard guard(encoderBox_);
        if (encoder_) reason = rebuildReason(*encoder_, frame.width(), frame.height(), profile);
        if (!reason.empty()) {
            retired = std::exchange(encoder_, nullptr);
            ++encoderEpoch_;
        }
        if (encoder_) return encoder_;
        const bool waiting = nextEncoderAttempt_ && environment_.clock->now() < *nextEncoderAttempt_;
        making = !encoderBeingMade_ && !waiting;
        encoderBeingMade_ = encoderBeingMade_ || making;
        epoch = encoderEpoch_;
    }
    if (!reason.empty()) log(reason);
    if (retired) retired->finish();
    if (!making) return nullptr;
    auto made = makeEncoder(frame.width(), frame.height());
    {
        std::lock_guard guard(encoderBox_);
        encoderBeingMade_ = false;
        if (made && epoch == encoderEpoch_) {
            encoder_ = made;
            return made;
        }
    }
    // The encoder was dropped while this one was being made (the viewers left): this one is not wanted either.
    if (made) made->finish();
    return nullptr;
}

std::shared_ptr<VideoEncoder> HostEngine::makeEncoder(int width, int height) {
    const VideoProfile profile = negotiated_.value();
    std::optional<std::int64_t> maximumQP;
    if (configuration_.maxFrameQP >= 1) maximumQP = configuration_.maxFrameQP;
    const EncoderConfig config(width, height, configuration_.fps, configuration_.bitrate, profile.codec,
                               profile.chroma, 1, maximumQP, ColorSpace::sRGB);
    std::shared_ptr<VideoEncoder> encoder;
    try {
        encoder = VideoEncoder::create(config, environment_.encoderFactory ? environment_.encoderFactory
                                                                           : VideoEncoder::defaultFactory());
    } catch (...) {
        const std::string description = failureText(std::current_exception());
        if (encoderFailed()) {
            log("encoder init failed: " + description);
            send({HostEvent::Failed{"The video encoder could not start: " + description}});
        }
        return nullptr;
    }
    std::weak_ptr<HostEngine> weak = weak_from_this();
    encoder->setOnFormat([weak](const VideoFormat& format) {
        if (auto self = weak.lock()) self->encoderFormatChanged(format);
    });
    encoder->setOnFrame([weak](EncodedFrame frame) {
        if (auto self = weak.lock()) self->sendEncodedFrame(frame);
    });
    log("encoder: " + codecName(profile.codec) + " " + sizeText(width, height) + " @" +
        std::to_string(configuration_.bitrate / 1'000'000) + "Mbps " + chromaName(profile.chroma));
    return encoder;
}

bool HostEngine::encoderFailed() {
    std::lock_guard guard(encoderBox_);
    const int failures = encoderFailures_.fail();
    nextEncoderAttempt_ = environment_.clock->now() + RetryBackoff::delay(failures);
    return failures == 1;
}

// A session that refuses frames is made again after the back-off; the streak ends with the next frame taken.
void HostEngine::encodeFailed(const std::shared_ptr<VideoEncoder>& encoder, const std::string& description) {
    bool retired = false;
    {
        std::lock_guard guard(encoderBox_);
        if (encoder_ == encoder) {
            encoder_.reset();
            ++encoderEpoch_;
            retired = true;
        }
    }
    if (encoderFailed()) log("encode error: " + description);
    if (retired) encoder->finish();
}

void HostEngine::encodeSucceeded() {
    std::lock_guard guard(encoderBox_);
    if (encoderFailures_.failures() == 0) return;
    encoderFailures_.succeeded();
    nextEncoderAttempt_.reset();
}

void HostEngine::dropEncoder() {
    std::shared_ptr<VideoEncoder> retired;
    {
        std::lock_guard guard(encoderBox_);
        retired = std::exchange(encoder_, nullptr);
        ++encoderEpoch_;
        encoderFailures_.succeeded();
        nextEncoderAttempt_.reset();
    }
    if (retired) retired->finish();
}

void HostEngine::requestKeyframe() {
    {
        std::lock_guard guard(encoderBox_);
        if (encoder_) encoder_->requestKeyframe();
    }
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.clock->schedule(keyframeFollowUpDelay, [weak] {
        WorkerPool::shared().post([weak] {
            if (auto self = weak.lock()) self->reencodeLastFrameIfPending();
        });
    });
}

void HostEngine::reencodeLastFrameIfPending() {
    {
        std::lock_guard guard(encoderBox_);
        if (!encoder_ || !encoder_->hasPendingKeyframe()) return;
    }
    const auto frame = lastFrame_.frame();
    if (!frame) return;
    submitFrame(frame, LastFrame::presentationTime(Clock::micros()), false);
}

void HostEngine::encoderFormatChanged(const VideoFormat& format) {
    log("format: " + codecName(format.codec) + " " + chromaName(format.chroma) + " " +
        sizeText(format.pixelWidth, format.pixelHeight));
    const auto connections = peers_.setFormat(format);
    Bytes payload;
    try {
        payload = format.encoded();
    } catch (const std::exception&) {
        return;
    }
    const Message message(MessageType::videoFormat, std::move(payload));
    for (const auto& connection : connections) connection->send(message);
}

void HostEngine::sendEncodedFrame(const EncodedFrame& frame) {
    stats_.countEncoded(std::int64_t(frame.data.size()), frame.isKeyframe, frame.encodeSeconds);
    const std::int64_t backlog = peers_.maxPendingVideoBytes();
    if (backlog > backlogThreshold) {
        bool check = false;
        {
            const auto now = environment_.clock->now();
            std::lock_guard guard(backlogLock_);
            check = !lastBacklogCheck_ || now - *lastBacklogCheck_ > backlogCheckInterval;
            if (check) lastBacklogCheck_ = now;
        }
        if (check) applyBitrateAction(bitrateController_.backlogDetected(backlog));
    }
    const VideoFrameHeader header{frame.submittedMicros, frame.pts.value, frame.pts.timescale};
    Bytes payload;
    payload.reserve(VideoFrameHeader::size + frame.data.size());
    const Bytes headerBytes = header.encoded();
    payload.insert(payload.end(), headerBytes.begin(), headerBytes.end());
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
    MessageFlags flags;
    if (frame.isKeyframe) flags.rawValue = MessageFlags::keyframe;
    if (peers_.broadcast(Message(MessageType::videoFrame, std::move(payload), flags)) > 0) stats_.countSent();
}

void HostEngine::applyBitrateAction(const BitrateController::Action& action) {
    using Kind = BitrateController::Action::Kind;
    if (action.kind == Kind::hold) return;
    if (action.kind == Kind::decreased)
        log("bitrate down to " + megabitsText(action.to) + " Mbps (" + action.reason + ")");
    else
        log("bitrate up to " + megabitsText(action.to) + " Mbps");
    std::lock_guard guard(encoderBox_);
    if (encoder_) encoder_->setBitrate(action.to);
}

void HostEngine::adjustPipelineDepth(std::int64_t captured, std::int64_t encoded) {
    std::int64_t depth = 0;
    {
        std::lock_guard guard(encoderBox_);
        if (!encoder_) return;
        depth = encoder_->maxInFlight();
    }
    std::optional<PipelineDepthPolicy::Change> change;
    {
        std::lock_guard depthGuard(depthLock_);
        change = depthPolicy_.second(captured, encoded, depth);
        if (change) {
            std::lock_guard guard(encoderBox_);
            if (encoder_) encoder_->setMaxInFlight(change->depth);
        }
    }
    if (change) log(change->line);
}

} // namespace quillmoor
